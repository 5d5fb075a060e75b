#pragma once

#include "engine/EffectSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mistrand {

// The edit fields of the edge colour dialog.
enum class EdgeColorField {
    Left,
    Top,
    Right,
    Bottom,
    AllMargins, // sets the four margins at once
    Alpha,
    Red,
    Green,
    Blue,
    Hue,
    Saturation,
    Lightness,
    Hex, // AARRGGBB
};

// What the dialog's logic asks of its window. A write into a field notifies the logic's
// OnEditChange for that field at once, as a line edit's textChanged does; the logic's
// guard is what keeps its own writes from acting. The other setters never notify.
class EdgeColorControls {
public:
    virtual ~EdgeColorControls() = default;
    virtual void SetFieldText(EdgeColorField field, const std::u16string& text) = 0;
    virtual std::u16string FieldText(EdgeColorField field) const = 0;
    virtual void SetSliderPosition(int position) = 0;
    virtual int SliderPosition() const = 0;
    virtual void SetColorPicker(std::int32_t hue, std::int32_t saturation) = 0;
    virtual void SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                                    std::int32_t lightness) = 0;
    virtual void SetSampleColor(std::uint32_t argb) = 0;
};

// Reads a field's integer (a margin or a colour component): leading white space, an
// optional '+' or '-', then decimal digits up to the first other character ("12px" is 12).
// Fullwidth digits count as digits, as a Japanese input method types them; the fullwidth
// minus is not a sign. A text without digits gives 0; a value beyond 32 bits gives
// INT32_MAX or INT32_MIN.
std::int32_t ReadFieldInteger(std::u16string_view text);

// The edge colour dialog without its widgets: the margins and colour it edits, and the rules
// that keep the five forms of the colour (plane, lightness bar, opacity slider, A R G B /
// H S L fields, hex text) in step while the user edits any one of them.
//
// What the edge colour dialog edits, in every form it shows.
struct EdgeColorValues {
    // Margins in pixels, exactly as read from their fields (no bounds).
    Margins margins;
    // The edge colour, 0xAARRGGBB.
    std::uint32_t color = 0xFFFFFFFFu;
    // H 0..239, S and L 0..240.
    std::int32_t hue = 0;
    std::int32_t saturation = 0;
    std::int32_t lightness = 0;
    // 0..255 each; color is their packing between user actions.
    std::int32_t alpha = 0;
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;
};

// The caller sets the colour and the four margins (SetStart), attaches the controls and
// calls InitFields; the window passes its notifications to the On* reactions; after OK the
// caller reads Values().color and Values().margins back. They always hold the last values
// the user entered.
class EdgeColorDialogLogic {
public:
    // The values the dialog starts from.
    void SetStart(std::uint32_t color, const Margins& margins) {
        m_values.color = color;
        m_values.margins = margins;
    }
    const EdgeColorValues& Values() const { return m_values; }

    // The controls must stay alive while the logic is used; nothing is called without them.
    void AttachControls(EdgeColorControls* controls);

    // Fills every field, the slider, both pickers and the sample from the colour and margins.
    // The slider's range and the sample's checker colours are the window's to set.
    void InitFields();

    // A field's text changed: the user typed (the logic's own writes are ignored).
    void OnEditChange(EdgeColorField field);
    // A field lost the focus: a component field shows its clamped value, the hex field its
    // normal form. Other fields keep what the user typed.
    void OnEditKillFocus(EdgeColorField field);
    // The user moved the opacity slider.
    void OnSliderScroll();
    // The user picked a hue and saturation on the plane, or a lightness on the bar.
    void OnColorPicked(std::int32_t hue, std::int32_t saturation);
    void OnLightnessPicked(std::int32_t lightness);

private:
    // The steps the reactions are made of. Each write into a field happens under the guard.

    // Clamps the signed reading of a component field into the component's range.
    void ReadComponent(EdgeColorField field);
    // Writes a component's stored value into its field.
    void ShowComponent(EdgeColorField field);
    // Writes the normal hex form of A, R, G, B into the hex field.
    void ShowHexText();
    // Packs A, R, G, B into the colour and shows it in the sample.
    void ComposeColor();
    // H, S, L -> R, G, B; the A R G B fields, hex text and sample follow.
    void ApplyHsl();
    // R, G, B -> H, S, L; the H L S fields, both pickers and the sample follow, not the hex
    // text.
    void ApplyRgb();
    // Everything about the colour from the packed colour: components, fields, pickers, slider,
    // sample.
    void LoadFromColor();
    // The all-margins field shows the margin when all four are equal, else nothing.
    void ShowAllMarginsText();
    // Writes the stored H, S and L into their fields.
    void ShowHsl();
    // The stored component behind a component field, or nullptr for other fields.
    std::int32_t* Component(EdgeColorField field);
    // The margin behind a margin field, or nullptr for other fields.
    std::int32_t* Margin(EdgeColorField field);
    void ShowPickers();

    EdgeColorValues m_values;
    EdgeColorControls* m_controls = nullptr;
    // True while the logic itself writes into its fields: the change notifications those
    // writes cause are not the user's and are ignored.
    bool m_updating = false;
};

} // namespace mistrand
