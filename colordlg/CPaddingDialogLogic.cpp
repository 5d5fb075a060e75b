/*
 * Carries each edit of the margins or the colour to the other controls that show the same value. A
 * reaction reads the changed control into the stored components, converts between R, G, B and H,
 * S, L as needed, writes the dependent controls through m_controls and ends a colour change by
 * packing m_color. Field writes notify back into OnEditChange at once, so they run with
 * m_updateDepth raised, which makes that call return early. AttachControls has to come first, then
 * InitFields, because the reactions use m_controls without checking it.
 */
#include "colordlg/CPaddingDialogLogic.h"

#include "engine/ColorModel.h"

#include <algorithm>
#include <limits>

namespace mistrand {

namespace {

constexpr std::int32_t kChannelMax = 255;
constexpr std::int32_t kHueMax = 239; // 240 would be the same hue as 0
constexpr std::int32_t kHslMax = 240;

} // namespace

std::int32_t ReadFieldInteger(std::u16string_view text) {
    bool negative = false;
    std::size_t i = SkipSpaceAndSign(text, negative);
    // Past 2^31 the result is a limit whatever follows, so the magnitude stops growing there
    // (and stays far from the 64-bit limit however many digits are typed).
    constexpr std::int64_t kBeyond = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const std::int32_t digit = DecimalDigitValue(text[i]);
        if (digit < 0) {
            break;
        }
        // The check comes before the multiplication, so the magnitude can pass 2^31 by one more
        // digit, to about 2.1e10 at most. "9999999999" is still taken whole and then clamped to
        // 2147483647.
        if (magnitude <= kBeyond) {
            magnitude = magnitude * 10 + digit;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

namespace {

// Digits come out lowest first and the sign is added last, so the text is built backwards: -12
// gives "21-", reversed to "-12". The do-while lets 0 produce "0" instead of an empty text.
std::u16string DecimalText(std::int64_t value) {
    const bool negative = value < 0;
    // Through the unsigned magnitude so that the lowest value cannot overflow.
    std::uint64_t magnitude =
        negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::u16string text;
    do {
        text += static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        text += u'-';
    }
    std::reverse(text.begin(), text.end());
    return text;
}

std::int32_t ComponentMax(PaddingField field) {
    switch (field) {
    case PaddingField::Hue:
        return kHueMax;
    case PaddingField::Saturation:
    case PaddingField::Lightness:
        return kHslMax;
    default:
        return kChannelMax;
    }
}

} // namespace

void CPaddingDialogLogic::AttachControls(IPaddingDialogControls* controls) {
    m_controls = controls;
}

// The null result also serves as the test for "is this a colour component", which OnEditKillFocus
// relies on.
std::int32_t* CPaddingDialogLogic::Component(PaddingField field) {
    switch (field) {
    case PaddingField::Alpha:
        return &m_alpha;
    case PaddingField::Red:
        return &m_red;
    case PaddingField::Green:
        return &m_green;
    case PaddingField::Blue:
        return &m_blue;
    case PaddingField::Hue:
        return &m_hue;
    case PaddingField::Saturation:
        return &m_saturation;
    case PaddingField::Lightness:
        return &m_lightness;
    default:
        return nullptr;
    }
}

std::int32_t* CPaddingDialogLogic::Margin(PaddingField field) {
    switch (field) {
    case PaddingField::Left:
        return &m_margins.left;
    case PaddingField::Top:
        return &m_margins.top;
    case PaddingField::Right:
        return &m_margins.right;
    case PaddingField::Bottom:
        return &m_margins.bottom;
    default:
        return nullptr;
    }
}

// The margins are only shown here, not changed. ShowAllMarginsText comes after the block and
// raises the guard itself.
void CPaddingDialogLogic::InitFields() {
    LoadFromColor();
    {
        CInternalUpdateAnchor anchor(&m_updateDepth);
        m_controls->SetFieldText(PaddingField::Left, DecimalText(m_margins.left));
        m_controls->SetFieldText(PaddingField::Top, DecimalText(m_margins.top));
        m_controls->SetFieldText(PaddingField::Right, DecimalText(m_margins.right));
        m_controls->SetFieldText(PaddingField::Bottom, DecimalText(m_margins.bottom));
    }
    ShowAllMarginsText();
}

void CPaddingDialogLogic::OnEditChange(PaddingField field) {
    if (m_updateDepth > 0) {
        return;
    }
    switch (field) {
    case PaddingField::Alpha:
        // The alpha field is not written back while the user types: "300" stores 255 but stays on
        // screen until the focus leaves. Opacity has no part in H, S and L, so only the slider,
        // hex text and sample follow.
        ReadComponent(field);
        m_controls->SetSliderPosition(m_alpha);
        ShowHexText();
        ComposeColor();
        return;
    case PaddingField::Red:
    case PaddingField::Green:
    case PaddingField::Blue:
        ReadComponent(field);
        ApplyRgb();
        // ApplyRgb leaves the hex text alone, so this case has to write it.
        ShowHexText();
        return;
    case PaddingField::Hue:
    case PaddingField::Saturation:
    case PaddingField::Lightness:
        ReadComponent(field);
        // ApplyHsl starts from H, S and L and does not derive them again from the resulting RGB. A
        // typed hue therefore survives a saturation of 0, where the grey RGB values no longer
        // carry any hue. The pickers are not part of ApplyHsl and are refreshed separately.
        ApplyHsl();
        ShowPickers();
        return;
    case PaddingField::Hex: {
        // The text is left as typed: rewriting it here would fight the user's cursor.
        const CArgb color = ParseColorHex(m_controls->FieldText(PaddingField::Hex));
        // All four components must be stored before ApplyRgb, which converts R, G and B and packs
        // them with the alpha.
        m_alpha = color.a;
        m_red = color.r;
        m_green = color.g;
        m_blue = color.b;
        ShowComponent(PaddingField::Alpha);
        ShowComponent(PaddingField::Red);
        ShowComponent(PaddingField::Green);
        ShowComponent(PaddingField::Blue);
        m_controls->SetSliderPosition(m_alpha);
        ApplyRgb();
        return;
    }
    case PaddingField::AllMargins: {
        const std::int32_t value =
            ReadFieldInteger(m_controls->FieldText(PaddingField::AllMargins));
        m_margins.left = m_margins.top = m_margins.right = m_margins.bottom = value;
        const std::u16string text = DecimalText(value);
        // Without the guard, the write to Left would run the single-margin case, whose
        // ShowAllMarginsText would rewrite the field being typed in, turning "12px" into "12"
        // under the cursor.
        CInternalUpdateAnchor anchor(&m_updateDepth);
        m_controls->SetFieldText(PaddingField::Left, text);
        m_controls->SetFieldText(PaddingField::Top, text);
        m_controls->SetFieldText(PaddingField::Right, text);
        m_controls->SetFieldText(PaddingField::Bottom, text);
        return;
    }
    default:
        // The stored margin is updated before the comparison in ShowAllMarginsText. With four
        // margins of 5, typing 6 into Left empties the common field.
        if (std::int32_t* margin = Margin(field)) {
            *margin = ReadFieldInteger(m_controls->FieldText(field));
            ShowAllMarginsText();
        }
        return;
    }
}

// Only text is rewritten, from components that OnEditChange has already stored, so m_color stays
// as it is. A margin field matches neither branch.
void CPaddingDialogLogic::OnEditKillFocus(PaddingField field) {
    if (Component(field) != nullptr) {
        ShowComponent(field);
    } else if (field == PaddingField::Hex) {
        ShowHexText();
    }
}

void CPaddingDialogLogic::OnSliderScroll() {
    // The position is stored without clamping, so the slider's range has to match the alpha range
    // of 0 to 255.
    m_alpha = m_controls->SliderPosition();
    ShowComponent(PaddingField::Alpha);
    ShowHexText();
    ComposeColor();
}

void CPaddingDialogLogic::OnColorPicked(std::int32_t hue, std::int32_t saturation) {
    m_hue = hue;
    m_saturation = saturation;
    // The plane already shows its own marker; only the bar needs the new hue.
    m_controls->SetLightnessPicker(m_hue, m_saturation, m_lightness);
    ShowHsl();
    ApplyHsl();
}

// The plane's position depends on hue and saturation alone, so a new lightness leaves it
// unchanged. As in OnColorPicked, the value is stored unclamped and must already lie in range.
void CPaddingDialogLogic::OnLightnessPicked(std::int32_t lightness) {
    m_lightness = lightness;
    ShowHsl();
    ApplyHsl();
}

void CPaddingDialogLogic::ShowHsl() {
    ShowComponent(PaddingField::Hue);
    ShowComponent(PaddingField::Lightness);
    ShowComponent(PaddingField::Saturation);
}

// Clamping happens on the stored value only: "-5" in Red stores 0, and "240" in Hue stores 239.
void CPaddingDialogLogic::ReadComponent(PaddingField field) {
    std::int32_t* component = Component(field);
    if (component == nullptr) {
        return;
    }
    // Any text gives a value: a non-number reads as 0, and the field keeps what was typed
    // until it loses the focus.
    const std::int32_t value = ReadFieldInteger(m_controls->FieldText(field));
    *component = std::clamp(value, 0, ComponentMax(field));
}

void CPaddingDialogLogic::ShowComponent(PaddingField field) {
    const std::int32_t* component = Component(field);
    if (component == nullptr) {
        return;
    }
    CInternalUpdateAnchor anchor(&m_updateDepth);
    // For values within the component ranges the cast to unsigned changes nothing.
    m_controls->SetFieldText(field, DecimalText(static_cast<std::uint32_t>(*component)));
}

void CPaddingDialogLogic::ShowHexText() {
    CInternalUpdateAnchor anchor(&m_updateDepth);
    m_controls->SetFieldText(PaddingField::Hex, FormatColorHex(m_alpha, m_red, m_green, m_blue));
}

// Must run after the components are final, since it is what brings m_color up to date for the
// caller. A 255, R 18, G 52, B 86 pack to 0xFF123456.
void CPaddingDialogLogic::ComposeColor() {
    m_color = PackArgb(m_alpha, m_red, m_green, m_blue);
    m_controls->SetSampleColor(m_color);
}

void CPaddingDialogLogic::ApplyHsl() {
    // Lightness comes before saturation in this call. Both have the same type and range, so
    // swapping them would compile and give wrong colours. The last three arguments receive the
    // result.
    HslToRgb(m_hue, m_lightness, m_saturation, m_red, m_green, m_blue);
    ShowComponent(PaddingField::Alpha);
    ShowComponent(PaddingField::Red);
    ShowComponent(PaddingField::Green);
    ShowComponent(PaddingField::Blue);
    ShowHexText();
    ComposeColor();
}

// The hex text is left out because the hex field is itself a source of this call, and writing it
// would replace what the user is typing.
void CPaddingDialogLogic::ApplyRgb() {
    const CHsl hsl = RgbToHsl(m_red, m_green, m_blue);
    m_hue = hsl.h;
    m_saturation = hsl.s;
    m_lightness = hsl.l;
    ShowHsl();
    ShowPickers();
    ComposeColor();
}

// Runs in the opposite direction to ComposeColor: m_color is the source and is not packed again,
// so opening the dialog leaves the caller's value unchanged.
void CPaddingDialogLogic::LoadFromColor() {
    const CArgb color = UnpackArgb(m_color);
    m_alpha = color.a;
    m_red = color.r;
    m_green = color.g;
    m_blue = color.b;
    const CHsl hsl = RgbToHsl(m_red, m_green, m_blue);
    m_hue = hsl.h;
    m_saturation = hsl.s;
    m_lightness = hsl.l;
    for (const PaddingField field :
         {PaddingField::Alpha, PaddingField::Red, PaddingField::Green, PaddingField::Blue,
          PaddingField::Hue, PaddingField::Lightness, PaddingField::Saturation}) {
        ShowComponent(field);
    }
    ShowHexText();
    ShowPickers();
    m_controls->SetSliderPosition(m_alpha);
    m_controls->SetSampleColor(m_color);
}

void CPaddingDialogLogic::ShowAllMarginsText() {
    const Margins& m = m_margins;
    const bool allEqual = m.left == m.top && m.left == m.right && m.left == m.bottom;
    // The guard matters most for the empty text: handled as a user edit, it would read as 0 and
    // set all four margins to 0.
    CInternalUpdateAnchor anchor(&m_updateDepth);
    m_controls->SetFieldText(PaddingField::AllMargins,
                             allEqual ? DecimalText(m_margins.left) : std::u16string());
}

// Used when the values come from fields or from m_color. The pick reactions bypass it, as the
// picker that was used already shows its value.
void CPaddingDialogLogic::ShowPickers() {
    m_controls->SetColorPicker(m_hue, m_saturation);
    m_controls->SetLightnessPicker(m_hue, m_saturation, m_lightness);
}

} // namespace mistrand
