/*
 * Paints a single colour, with an optional checkerboard beneath, and lets assistive tools read it
 * as text. The setters only store and request a repaint; paintEvent renders into the kept bitmap
 * and copies the widget-sized corner to the screen.
 */
#include "colordlg/ColorSample.h"

#include "colordlg/PickerImages.h"
#include "view/AccessibleControl.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace mistrand {

namespace {

// A screen reader hears the sample as a picture whose value is the colour it shows, as the
// dialog's hexadecimal field writes it.
QAccessibleInterface* MakeAccessibleSample(QObject* object) {
    auto* sample = dynamic_cast<ColorSample*>(object);
    if (sample == nullptr) {
        return nullptr;
    }
    return new AccessibleControl(sample, QAccessible::Graphic, [sample](QAccessible::Text t) {
        if (t != QAccessible::Value) {
            return QString();
        }
        // Padded to eight digits, so 0x00FF8000 reads 00FF8000 and keeps its alpha.
        return QStringLiteral("%1").arg(sample->Color(), 8, 16, QLatin1Char('0')).toUpper();
    });
}

} // namespace

ColorSample::ColorSample(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    AddAccessibleMaker(&MakeAccessibleSample);
}

ColorSample::~ColorSample() = default;

void ColorSample::SetColor(std::uint32_t argb) {
    m_color = argb;
    update();
}

void ColorSample::SetCheckerColors(std::uint32_t clear, std::uint32_t cell) {
    m_checker = std::make_pair(clear, cell);
    update();
}

void ColorSample::paintEvent(QPaintEvent* /*event*/) {
    const int w = width();
    const int h = height();
    if (w < 1 || h < 1) {
        return;
    }
    // Each side grows separately and never shrinks: a 100 x 50 buffer asked for 80 x 60 becomes
    // 100 x 60.
    if (m_offscreen == nullptr || m_offscreen->Width() < w || m_offscreen->Height() < h) {
        m_offscreen = imaging::Bitmap::Create(std::max(w, m_offscreen ? m_offscreen->Width() : 0),
                                              std::max(h, m_offscreen ? m_offscreen->Height() : 0),
                                              imaging::PixelFormat::Argb32);
    }
    RenderColorSample(*m_offscreen, w, h, m_color, m_checker);
    QPainter painter(this);
    // The QImage wraps the bitmap's memory without copying. It needs the bitmap's stride, because
    // the buffer can be wider than w.
    painter.drawImage(QPoint(0, 0), QImage(m_offscreen->Bits(), w, h, m_offscreen->Stride(),
                                           QImage::Format_ARGB32));
}

} // namespace mistrand
