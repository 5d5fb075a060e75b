#pragma once

#include "colordlg/PickerBase.h"
#include "imaging/Bitmap.h"

#include <cstdint>
#include <memory>

namespace mistrand {

// The square field of the edge colour dialog in which hue (left to right) and saturation
// (bottom to top) are picked with the mouse, over the shared plane at lightness 120, with
// a black cross-hair at the current value. A press or drag tells the owner every new value
// through Picked; the owner setting the value does not.
class HueSaturationPicker : public PickerBase {
    Q_OBJECT

public:
    explicit HueSaturationPicker(QWidget* parent = nullptr);
    ~HueSaturationPicker() override;

    // The owner's setting: redraws, no notification.
    void SetValue(std::int32_t hue, std::int32_t saturation);

    QSize sizeHint() const override { return {240, 241}; }

    std::int32_t Hue() const { return m_hue; }
    std::int32_t Saturation() const { return m_saturation; }

signals:
    // Hue 0..239 and saturation 0..240 under the pointer.
    void Picked(std::int32_t hue, std::int32_t saturation);

protected:
    void paintEvent(QPaintEvent* event) override;

    void TrackPoint(QPoint position) override;

private:
    std::int32_t m_hue = 100;
    std::int32_t m_saturation = 100;
    std::unique_ptr<imaging::Bitmap> m_picture;
};

} // namespace mistrand
