#pragma once

#include "colordlg/PickerBase.h"
#include "colordlg/PickerImages.h"
#include "imaging/Bitmap.h"

#include <array>
#include <cstdint>
#include <memory>

namespace mistrand {

// The bar beside the colour picker: every lightness of the current hue and saturation,
// white at the top to black in row 240, and a black line marking the current lightness in
// a 10-pixel strip on the right. A press or drag tells the owner the new lightness through
// Picked; the owner setting the value does not. The gradient column is made again only at
// a paint after the hue or saturation changed.
class LightnessPicker : public PickerBase {
    Q_OBJECT

public:
    explicit LightnessPicker(QWidget* parent = nullptr);
    ~LightnessPicker() override;

    // The owner's setting: redraws, no notification.
    void SetValue(std::int32_t hue, std::int32_t saturation, std::int32_t lightness);
    // How many times the gradient column was computed.
    int ColumnBuilds() const { return m_columnBuilds; }

    std::int32_t Hue() const { return m_hue; }
    std::int32_t Saturation() const { return m_saturation; }
    std::int32_t Lightness() const { return m_lightness; }

signals:
    // Lightness 0..240 under the pointer.
    void Picked(std::int32_t lightness);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    void TrackPoint(QPoint position) override;

private:
    std::int32_t m_hue = 0;
    std::int32_t m_saturation = 240;
    std::int32_t m_lightness = 120;
    std::int32_t m_gradientWidth = -1;
    std::int32_t m_markerWidth = -1;
    bool m_columnValid = false;
    std::int32_t m_cachedHue = 0;
    std::int32_t m_cachedSaturation = 0;
    std::array<std::uint32_t, kLightnessRows> m_column{};
    std::unique_ptr<imaging::Bitmap> m_picture;
    int m_columnBuilds = 0;
};

} // namespace mistrand
