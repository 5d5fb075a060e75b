/*
 * Keeps the stored values and the different views of the colour in step. Each user action enters
 * through one On* reaction, which stores what was entered, derives the other forms from it (R, G,
 * B to H, S, L or the reverse) and packs the colour for the sample. A text written into a field
 * comes straight back as OnEditChange, so such writes run with m_updating set and are dropped
 * there. The field being typed in is not rewritten until it loses the focus. AttachControls must
 * come before InitFields and before the reactions, which use the controls without a check.
 */
#include "colordlg/EdgeColorDialogLogic.h"

#include "engine/ColorModel.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <limits>

namespace mistrand {

namespace {

constexpr std::int32_t kChannelMax = 255;
constexpr std::int32_t kHueMax = 239; // 240 would be the same hue as 0
constexpr std::int32_t kHslMax = 240;

} // namespace

// The loop stops at the first character that is not a digit: "-12px" collects 12, stops at "p" and
// returns -12. An empty text never enters it and gives 0.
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
        // Further digits are still walked over but no longer added. "99999999999" stops growing at
        // 9999999999, which the clamp below turns into INT32_MAX.
        if (magnitude <= kBeyond) {
            magnitude = magnitude * 10 + digit;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // The clamp works on the 64-bit value, before the cast: "3000000000" becomes 2147483647
    // instead of wrapping to a negative number.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

namespace {

// Collects the digits from the lowest up, adds the sign last and then turns the text round: -15 is
// built as "51-" and becomes "-15".
std::u16string DecimalText(std::int64_t value) {
    const bool negative = value < 0;
    // Through the unsigned magnitude so that the lowest value cannot overflow.
    std::uint64_t magnitude =
        negative ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::u16string text;
    // The body runs at least once, so 0 gives "0" and not an empty text.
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

// The upper limit that ReadComponent clamps to. The default covers A, R, G and B; fields that are
// not components do not get here, since ReadComponent returns before asking.
std::int32_t ComponentMax(EdgeColorField field) {
    switch (field) {
    case EdgeColorField::Hue:
        return kHueMax;
    case EdgeColorField::Saturation:
    case EdgeColorField::Lightness:
        return kHslMax;
    default:
        return kChannelMax;
    }
}

} // namespace

// Stores the pointer without taking ownership.
void EdgeColorDialogLogic::AttachControls(EdgeColorControls* controls) {
    m_controls = controls;
}

// The pointer leads into m_values, so writing through it changes the stored value. A null result
// also serves as the test for whether a field is a component at all, as in OnEditKillFocus.
std::int32_t* EdgeColorDialogLogic::Component(EdgeColorField field) {
    switch (field) {
    case EdgeColorField::Alpha:
        return &m_values.alpha;
    case EdgeColorField::Red:
        return &m_values.red;
    case EdgeColorField::Green:
        return &m_values.green;
    case EdgeColorField::Blue:
        return &m_values.blue;
    case EdgeColorField::Hue:
        return &m_values.hue;
    case EdgeColorField::Saturation:
        return &m_values.saturation;
    case EdgeColorField::Lightness:
        return &m_values.lightness;
    default:
        return nullptr;
    }
}

// AllMargins gives nullptr as well: it has no value of its own and is derived from the other four.
std::int32_t* EdgeColorDialogLogic::Margin(EdgeColorField field) {
    switch (field) {
    case EdgeColorField::Left:
        return &m_values.margins.left;
    case EdgeColorField::Top:
        return &m_values.margins.top;
    case EdgeColorField::Right:
        return &m_values.margins.right;
    case EdgeColorField::Bottom:
        return &m_values.margins.bottom;
    default:
        return nullptr;
    }
}

void EdgeColorDialogLogic::InitFields() {
    LoadFromColor();
    {
        // Limited to this block; the flag returns to its former value at the brace, and
        // ShowAllMarginsText sets its own guard.
        const QScopedValueRollback guard(m_updating, true);
        m_controls->SetFieldText(EdgeColorField::Left, DecimalText(m_values.margins.left));
        m_controls->SetFieldText(EdgeColorField::Top, DecimalText(m_values.margins.top));
        m_controls->SetFieldText(EdgeColorField::Right, DecimalText(m_values.margins.right));
        m_controls->SetFieldText(EdgeColorField::Bottom, DecimalText(m_values.margins.bottom));
    }
    ShowAllMarginsText();
}

void EdgeColorDialogLogic::OnEditChange(EdgeColorField field) {
    if (m_updating) {
        return;
    }
    switch (field) {
    case EdgeColorField::Alpha:
        // Opacity has no part in H, S and L, so neither the conversion nor the pickers are needed.
        ReadComponent(field);
        m_controls->SetSliderPosition(m_values.alpha);
        ShowHexText();
        ComposeColor();
        return;
    case EdgeColorField::Red:
    case EdgeColorField::Green:
    case EdgeColorField::Blue:
        // ApplyRgb leaves the hex text alone because the hex case uses it too, so it is written
        // separately here.
        ReadComponent(field);
        ApplyRgb();
        ShowHexText();
        return;
    case EdgeColorField::Hue:
    case EdgeColorField::Saturation:
    case EdgeColorField::Lightness:
        ReadComponent(field);
        // H, S and L are kept as entered, not worked out again from the rounded R, G and B: a grey
        // has no hue to read back, and the user's choice would be lost. ApplyHsl does not touch
        // the pickers, hence the call after it.
        ApplyHsl();
        ShowPickers();
        return;
    case EdgeColorField::Hex: {
        // The text is left as typed: rewriting it here would fight the user's cursor.
        const Argb color = ParseColorHex(m_controls->FieldText(EdgeColorField::Hex));
        // The opacity has to be stored before ApplyRgb, which ends by packing the four channels
        // into the colour.
        m_values.alpha = color.a;
        m_values.red = color.r;
        m_values.green = color.g;
        m_values.blue = color.b;
        ShowComponent(EdgeColorField::Alpha);
        ShowComponent(EdgeColorField::Red);
        ShowComponent(EdgeColorField::Green);
        ShowComponent(EdgeColorField::Blue);
        m_controls->SetSliderPosition(m_values.alpha);
        ApplyRgb();
        return;
    }
    case EdgeColorField::AllMargins: {
        // Clearing the field is an edit too: the empty text reads as 0 and sets the four margins
        // to 0.
        const std::int32_t value =
            ReadFieldInteger(m_controls->FieldText(EdgeColorField::AllMargins));
        m_values.margins.left = m_values.margins.top = m_values.margins.right =
            m_values.margins.bottom = value;
        const std::u16string text = DecimalText(value);
        // Without the guard, writing Left would come back as a margin edit, and ShowAllMarginsText
        // would replace a half-typed "12px" in the field the user is in with "12".
        const QScopedValueRollback guard(m_updating, true);
        m_controls->SetFieldText(EdgeColorField::Left, text);
        m_controls->SetFieldText(EdgeColorField::Top, text);
        m_controls->SetFieldText(EdgeColorField::Right, text);
        m_controls->SetFieldText(EdgeColorField::Bottom, text);
        return;
    }
    default:
        // The four single margins. Their value is taken without limits, so there is no clamped
        // form to show when the focus leaves.
        if (std::int32_t* margin = Margin(field)) {
            *margin = ReadFieldInteger(m_controls->FieldText(field));
            ShowAllMarginsText();
        }
        return;
    }
}

// Until now the field held the text as typed: "300" in the red field was stored as 255, and this
// is where it becomes "255". The values do not change, since the write is guarded.
void EdgeColorDialogLogic::OnEditKillFocus(EdgeColorField field) {
    if (Component(field) != nullptr) {
        ShowComponent(field);
    } else if (field == EdgeColorField::Hex) {
        ShowHexText();
    }
}

void EdgeColorDialogLogic::OnSliderScroll() {
    // The window gives the slider the range 0 to 255, so its position is the opacity without
    // scaling or clamping.
    m_values.alpha = m_controls->SliderPosition();
    ShowComponent(EdgeColorField::Alpha);
    ShowHexText();
    ComposeColor();
}

// Goes through ApplyHsl, not ApplyRgb, so that the picked hue and saturation stay exactly what the
// plane's marker shows.
void EdgeColorDialogLogic::OnColorPicked(std::int32_t hue, std::int32_t saturation) {
    m_values.hue = hue;
    m_values.saturation = saturation;
    // The plane already shows its own marker; only the bar needs the new hue.
    m_controls->SetLightnessPicker(m_values.hue, m_values.saturation, m_values.lightness);
    ShowHsl();
    ApplyHsl();
}

// The plane takes only hue and saturation, so a new lightness leaves it as it is.
void EdgeColorDialogLogic::OnLightnessPicked(std::int32_t lightness) {
    m_values.lightness = lightness;
    ShowHsl();
    ApplyHsl();
}

void EdgeColorDialogLogic::ShowHsl() {
    ShowComponent(EdgeColorField::Hue);
    ShowComponent(EdgeColorField::Lightness);
    ShowComponent(EdgeColorField::Saturation);
}

// The limit depends on the field: "300" is stored as 239 for hue, 240 for saturation and 255 for
// red, and "-5" as 0 for each of them.
void EdgeColorDialogLogic::ReadComponent(EdgeColorField field) {
    std::int32_t* component = Component(field);
    if (component == nullptr) {
        return;
    }
    // Any text gives a value: a non-number reads as 0, and the field keeps what was typed
    // until it loses the focus.
    const std::int32_t value = ReadFieldInteger(m_controls->FieldText(field));
    *component = std::clamp(value, 0, ComponentMax(field));
}

void EdgeColorDialogLogic::ShowComponent(EdgeColorField field) {
    const std::int32_t* component = Component(field);
    if (component == nullptr) {
        return;
    }
    const QScopedValueRollback guard(m_updating, true);
    // Component ranges start at 0, so the unsigned cast leaves the number as it is.
    m_controls->SetFieldText(field, DecimalText(static_cast<std::uint32_t>(*component)));
}

void EdgeColorDialogLogic::ShowHexText() {
    // An unguarded write would be parsed as a hex edit and run ApplyRgb, which replaces the H, S
    // and L the user chose with ones computed from the rounded channels.
    const QScopedValueRollback guard(m_updating, true);
    m_controls->SetFieldText(EdgeColorField::Hex, FormatColorHex(m_values.alpha, m_values.red,
                                                                 m_values.green, m_values.blue));
}

// Each reaction that changes a component has to reach this step, or Values().color stays behind
// the fields. With A 255, R 255, G 128 and B 0 the colour is 0xFFFF8000.
void EdgeColorDialogLogic::ComposeColor() {
    m_values.color = PackArgb(m_values.alpha, m_values.red, m_values.green, m_values.blue);
    m_controls->SetSampleColor(m_values.color);
}

void EdgeColorDialogLogic::ApplyHsl() {
    // Lightness comes before saturation in this call. The arguments share one type, so swapping
    // them would still compile and give wrong colours. The last three are outputs.
    HslToRgb(m_values.hue, m_values.lightness, m_values.saturation, m_values.red, m_values.green,
             m_values.blue);
    ShowComponent(EdgeColorField::Alpha);
    ShowComponent(EdgeColorField::Red);
    ShowComponent(EdgeColorField::Green);
    ShowComponent(EdgeColorField::Blue);
    ShowHexText();
    ComposeColor();
}

// Overwrites the stored H, S and L, so it suits only changes that start from R, G and B.
void EdgeColorDialogLogic::ApplyRgb() {
    const Hsl hsl = RgbToHsl(m_values.red, m_values.green, m_values.blue);
    m_values.hue = hsl.h;
    m_values.saturation = hsl.s;
    m_values.lightness = hsl.l;
    ShowHsl();
    ShowPickers();
    ComposeColor();
}

// The packed colour is the source here, so it is unpacked and not composed again; the sample gets
// it directly.
void EdgeColorDialogLogic::LoadFromColor() {
    const Argb color = UnpackArgb(m_values.color);
    m_values.alpha = color.a;
    m_values.red = color.r;
    m_values.green = color.g;
    m_values.blue = color.b;
    const Hsl hsl = RgbToHsl(m_values.red, m_values.green, m_values.blue);
    m_values.hue = hsl.h;
    m_values.saturation = hsl.s;
    m_values.lightness = hsl.l;
    for (const EdgeColorField field :
         {EdgeColorField::Alpha, EdgeColorField::Red, EdgeColorField::Green, EdgeColorField::Blue,
          EdgeColorField::Hue, EdgeColorField::Lightness, EdgeColorField::Saturation}) {
        ShowComponent(field);
    }
    ShowHexText();
    ShowPickers();
    m_controls->SetSliderPosition(m_values.alpha);
    m_controls->SetSampleColor(m_values.color);
}

void EdgeColorDialogLogic::ShowAllMarginsText() {
    const Margins& m = m_values.margins;
    // Three comparisons with left are enough. Margins of 5, 5, 5, 5 show "5"; with one of them
    // changed to 6 the field is emptied.
    const bool allEqual = m.left == m.top && m.left == m.right && m.left == m.bottom;
    // The guard matters most for the empty text: coming back as an edit it would read as 0 and
    // wipe out the four margins.
    const QScopedValueRollback guard(m_updating, true);
    m_controls->SetFieldText(EdgeColorField::AllMargins,
                             allEqual ? DecimalText(m_values.margins.left) : std::u16string());
}

// The bar needs hue and saturation as well as its own lightness. These setters do not notify, so
// no guard is set.
void EdgeColorDialogLogic::ShowPickers() {
    m_controls->SetColorPicker(m_values.hue, m_values.saturation);
    m_controls->SetLightnessPicker(m_values.hue, m_values.saturation, m_values.lightness);
}

} // namespace mistrand
