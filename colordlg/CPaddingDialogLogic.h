#pragma once

#include "framework/CInternalUpdateAnchor.h"

#include <cstdint>
#include <string>
#include <string_view>

// Control ids of the edge colour dialog; the logic names its fields by them.
namespace paddingid {
inline constexpr int kLeft = 1018;
inline constexpr int kTop = 1019;
inline constexpr int kRight = 1023;
inline constexpr int kBottom = 1024;
inline constexpr int kAllMargins = 1026;
inline constexpr int kAlpha = 1020;
inline constexpr int kRed = 1021;
inline constexpr int kGreen = 1022;
inline constexpr int kBlue = 1025;
inline constexpr int kHue = 1102;
inline constexpr int kSaturation = 1103;
inline constexpr int kLightness = 1104;
inline constexpr int kHex = 1106;
inline constexpr int kSlider = 1101;
inline constexpr int kColorPicker = 1105;
inline constexpr int kLightnessPicker = 1107;
inline constexpr int kSample = 1056;
} // namespace paddingid

// What the dialog's logic asks of its window. A write into a field notifies the logic's
// OnEditChange for that field at once, as a line edit's textChanged does; the logic's
// guard is what keeps its own writes from acting. The other setters never notify.
class IPaddingDialogControls {
public:
    virtual ~IPaddingDialogControls() = default;
    virtual void SetFieldText(int id, const std::u16string& text) = 0;
    virtual std::u16string FieldText(int id) const = 0;
    virtual void SetSliderPosition(int position) = 0;
    virtual int SliderPosition() const = 0;
    virtual void SetColorPicker(std::int32_t hue, std::int32_t saturation) = 0;
    virtual void SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                                    std::int32_t lightness) = 0;
    virtual void SetSampleColor(std::uint32_t argb) = 0;
};

class CPaddingDialogLogic {
public:
    // (to be written)
};
