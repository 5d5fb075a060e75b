/*
 * Maps a mouse row to a lightness and paints the bar from a cached gradient column. SetValue and
 * resizing only store numbers and schedule a paint. The paint rebuilds the column if the hue or
 * saturation differs from the one it was built for, widens the bitmap if needed, and draws.
 * TrackPoint, reached from the base class's mouse handlers, feeds the same fields.
 */
#include "colordlg/LightnessPicker.h"

#include "view/AccessibleControl.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace mistrand {

namespace {

// A screen reader hears the bar as a slider whose value is the lightness it marks (the
// dialog's L field sets the same from the keyboard).
QAccessibleInterface* MakeAccessibleBar(QObject* object) {
    auto* bar = qobject_cast<LightnessPicker*>(object);
    if (bar == nullptr) {
        return nullptr;
    }
    return new AccessibleControl(bar, QAccessible::Slider, [bar](QAccessible::Text t) {
        return t == QAccessible::Value ? QString::number(bar->Lightness()) : QString();
    });
}

} // namespace

LightnessPicker::LightnessPicker(QWidget* parent) : PickerBase(parent) {
    AddAccessibleMaker(&MakeAccessibleBar);
}

LightnessPicker::~LightnessPicker() = default;

void LightnessPicker::SetValue(std::int32_t hue, std::int32_t saturation, std::int32_t lightness) {
    m_hue = hue;
    m_saturation = saturation;
    m_lightness = lightness;
    update();
}

void LightnessPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_markerWidth = kLightnessMarkerWidth;
    m_gradientWidth = width() - kLightnessMarkerWidth;
    update();
}

void LightnessPicker::paintEvent(QPaintEvent* /*event*/) {
    // True before the first resize, when the width is still -1, and when the control is 10 pixels
    // wide or less, leaving no room beside the marker strip.
    if (m_gradientWidth <= 0) {
        return;
    }
    // The flag forces the first build: the cached pair starts at 0 and 0, which is also a real
    // setting.
    if (!m_columnValid || m_cachedHue != m_hue || m_cachedSaturation != m_saturation) {
        m_cachedHue = m_hue;
        m_cachedSaturation = m_saturation;
        m_column = LightnessColumn(m_hue, m_saturation);
        m_columnValid = true;
        ++m_columnBuilds;
    }
    const int stripRight = m_gradientWidth + m_markerWidth;
    // The bitmap grows but never shrinks, so it can be wider than what is drawn; the QImage
    // therefore takes stripRight as its width and the bitmap's own stride.
    if (m_picture == nullptr || m_picture->Width() < stripRight) {
        m_picture =
            imaging::Bitmap::Create(stripRight, kLightnessRows, imaging::PixelFormat::Argb32);
    }
    const QRgb face = palette().color(QPalette::Window).rgb();
    RenderLightnessPicker(*m_picture, m_gradientWidth, m_column, m_lightness, face | 0xFF000000u);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), QImage(m_picture->Bits(), stripRight, kLightnessRows,
                                           m_picture->Stride(), QImage::Format_RGB32));
}

void LightnessPicker::TrackPoint(QPoint position) {
    // Row 0 gives 240 and row 240 gives 0; a drag above the control at y = -5 gives 245, held to
    // 240.
    const std::int32_t lightness = std::clamp(240 - position.y(), 0, 240);
    if (lightness == m_lightness) {
        return;
    }
    m_lightness = lightness;
    // Painted at once rather than scheduled, so the marker has moved before the owner's slots run.
    repaint();
    emit Picked(lightness);
}

} // namespace mistrand
