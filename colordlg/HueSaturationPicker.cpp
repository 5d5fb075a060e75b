#include "colordlg/HueSaturationPicker.h"

#include "colordlg/PickerImages.h"
#include "view/AccessibleControl.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace mistrand {

namespace {

// A view of a bitmap of ours as a picture Qt can draw; no copy.
QImage AsImage(const imaging::Bitmap& bitmap, int width, int height) {
    return QImage(bitmap.Bits(), width, height, bitmap.Stride(), QImage::Format_RGB32);
}

// A screen reader hears the plane as a colour chooser whose value is the hue and saturation
// it marks (the dialog's H and S fields set the same from the keyboard).
QAccessibleInterface* MakeAccessiblePlane(QObject* object) {
    auto* plane = qobject_cast<HueSaturationPicker*>(object);
    if (plane == nullptr) {
        return nullptr;
    }
    return new AccessibleControl(plane, QAccessible::ColorChooser, [plane](QAccessible::Text t) {
        if (t != QAccessible::Value) {
            return QString();
        }
        return QCoreApplication::translate("EdgeColorDialog", "色合い %1、鮮やかさ %2")
            .arg(plane->Hue())
            .arg(plane->Saturation());
    });
}

} // namespace

HueSaturationPicker::HueSaturationPicker(QWidget* parent)
    : PickerBase(parent),
      m_picture(imaging::Bitmap::Create(kPlaneWidth, kPlaneHeight, imaging::PixelFormat::Argb32)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    AddAccessibleMaker(&MakeAccessiblePlane);
    (void)HueSaturationPlane(); // made once, before any picker paints
}

HueSaturationPicker::~HueSaturationPicker() = default;

void HueSaturationPicker::SetValue(std::int32_t hue, std::int32_t saturation) {
    m_hue = hue;
    m_saturation = saturation;
    update();
}

void HueSaturationPicker::paintEvent(QPaintEvent* /*event*/) {
    RenderColorPicker(*m_picture, m_hue, m_saturation);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), AsImage(*m_picture, kPlaneWidth, kPlaneHeight));
}

void HueSaturationPicker::TrackPoint(QPoint position) {
    const std::int32_t hue = std::clamp(position.x(), 0, kPlaneWidth - 1);
    const std::int32_t saturation = std::clamp(240 - position.y(), 0, 240);
    if (hue == m_hue && saturation == m_saturation) {
        return;
    }
    m_hue = hue;
    m_saturation = saturation;
    repaint(); // the marker follows the pointer before the owner's own work
    emit Picked(hue, saturation);
}

} // namespace mistrand
