#include "colordlg/CPaddingDialogLogic.h"

#include "engine/ColorModel.h"

#include <algorithm>
#include <limits>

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
        if (magnitude <= kBeyond) {
            magnitude = magnitude * 10 + digit;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

namespace {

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

std::int32_t ComponentMax(int id) {
    switch (id) {
    case paddingid::kHue:
        return kHueMax;
    case paddingid::kSaturation:
    case paddingid::kLightness:
        return kHslMax;
    default:
        return kChannelMax;
    }
}

} // namespace

void CPaddingDialogLogic::AttachControls(IPaddingDialogControls* controls) {
    m_controls = controls;
}

std::int32_t* CPaddingDialogLogic::Component(int id) {
    switch (id) {
    case paddingid::kAlpha:
        return &m_alpha;
    case paddingid::kRed:
        return &m_red;
    case paddingid::kGreen:
        return &m_green;
    case paddingid::kBlue:
        return &m_blue;
    case paddingid::kHue:
        return &m_hue;
    case paddingid::kSaturation:
        return &m_saturation;
    case paddingid::kLightness:
        return &m_lightness;
    default:
        return nullptr;
    }
}

std::int32_t* CPaddingDialogLogic::Margin(int id) {
    switch (id) {
    case paddingid::kLeft:
        return &m_margins.left;
    case paddingid::kTop:
        return &m_margins.top;
    case paddingid::kRight:
        return &m_margins.right;
    case paddingid::kBottom:
        return &m_margins.bottom;
    default:
        return nullptr;
    }
}

void CPaddingDialogLogic::InitFields() {
    LoadFromColor();
    {
        CInternalUpdateAnchor anchor(&m_updateDepth);
        m_controls->SetFieldText(paddingid::kLeft, DecimalText(m_margins.left));
        m_controls->SetFieldText(paddingid::kTop, DecimalText(m_margins.top));
        m_controls->SetFieldText(paddingid::kRight, DecimalText(m_margins.right));
        m_controls->SetFieldText(paddingid::kBottom, DecimalText(m_margins.bottom));
    }
    ShowAllMarginsText();
}

void CPaddingDialogLogic::OnEditChange(int id) {
    if (m_updateDepth > 0) {
        return;
    }
    switch (id) {
    case paddingid::kAlpha:
        ReadComponent(id);
        m_controls->SetSliderPosition(m_alpha);
        ShowHexText();
        ComposeColor();
        return;
    case paddingid::kRed:
    case paddingid::kGreen:
    case paddingid::kBlue:
        ReadComponent(id);
        ApplyRgb();
        ShowHexText();
        return;
    case paddingid::kHue:
    case paddingid::kSaturation:
    case paddingid::kLightness:
        ReadComponent(id);
        ApplyHsl();
        ShowPickers();
        return;
    case paddingid::kHex: {
        // The text is left as typed: rewriting it here would fight the user's cursor.
        const CArgb color = ParseColorHex(m_controls->FieldText(paddingid::kHex));
        m_alpha = color.a;
        m_red = color.r;
        m_green = color.g;
        m_blue = color.b;
        ShowComponent(paddingid::kAlpha);
        ShowComponent(paddingid::kRed);
        ShowComponent(paddingid::kGreen);
        ShowComponent(paddingid::kBlue);
        m_controls->SetSliderPosition(m_alpha);
        ApplyRgb();
        return;
    }
    case paddingid::kAllMargins: {
        const std::int32_t value = ReadFieldInteger(m_controls->FieldText(paddingid::kAllMargins));
        m_margins.left = m_margins.top = m_margins.right = m_margins.bottom = value;
        const std::u16string text = DecimalText(value);
        CInternalUpdateAnchor anchor(&m_updateDepth);
        m_controls->SetFieldText(paddingid::kLeft, text);
        m_controls->SetFieldText(paddingid::kTop, text);
        m_controls->SetFieldText(paddingid::kRight, text);
        m_controls->SetFieldText(paddingid::kBottom, text);
        return;
    }
    default:
        if (std::int32_t* margin = Margin(id)) {
            *margin = ReadFieldInteger(m_controls->FieldText(id));
            ShowAllMarginsText();
        }
        return;
    }
}

void CPaddingDialogLogic::OnEditKillFocus(int id) {
    if (Component(id) != nullptr) {
        ShowComponent(id);
    } else if (id == paddingid::kHex) {
        ShowHexText();
    }
}

void CPaddingDialogLogic::OnSliderScroll() {
    m_alpha = m_controls->SliderPosition();
    ShowComponent(paddingid::kAlpha);
    ShowHexText();
    ComposeColor();
}

int CPaddingDialogLogic::OnPickerChanged(int id, std::uint32_t lParam) {
    if (id == paddingid::kColorPicker) {
        m_hue = static_cast<std::int32_t>(lParam & 0xFFFFu);
        m_saturation = static_cast<std::int32_t>(lParam >> 16);
        // The plane already shows its own marker; only the bar needs the new hue.
        m_controls->SetLightnessPicker(m_hue, m_saturation, m_lightness);
    } else if (id == paddingid::kLightnessPicker) {
        m_lightness = static_cast<std::int32_t>(lParam & 0xFFu);
    } else {
        return 0;
    }
    ShowComponent(paddingid::kHue);
    ShowComponent(paddingid::kLightness);
    ShowComponent(paddingid::kSaturation);
    ApplyHsl();
    return 1;
}

void CPaddingDialogLogic::ReadComponent(int id) {
    std::int32_t* component = Component(id);
    if (component == nullptr) {
        return;
    }
    // Any text gives a value: a non-number reads as 0, and the field keeps what was typed
    // until it loses the focus.
    const std::int32_t value = ReadFieldInteger(m_controls->FieldText(id));
    *component = std::clamp(value, 0, ComponentMax(id));
}

void CPaddingDialogLogic::ShowComponent(int id) {
    const std::int32_t* component = Component(id);
    if (component == nullptr) {
        return;
    }
    CInternalUpdateAnchor anchor(&m_updateDepth);
    m_controls->SetFieldText(id, DecimalText(static_cast<std::uint32_t>(*component)));
}

void CPaddingDialogLogic::ShowHexText() {
    CInternalUpdateAnchor anchor(&m_updateDepth);
    m_controls->SetFieldText(paddingid::kHex, FormatColorHex(m_alpha, m_red, m_green, m_blue));
}

void CPaddingDialogLogic::ComposeColor() {
    m_color = PackArgb(m_alpha, m_red, m_green, m_blue);
    m_controls->SetSampleColor(m_color);
}

void CPaddingDialogLogic::ApplyHsl() {
    HslToRgb(m_hue, m_lightness, m_saturation, m_red, m_green, m_blue);
    ShowComponent(paddingid::kAlpha);
    ShowComponent(paddingid::kRed);
    ShowComponent(paddingid::kGreen);
    ShowComponent(paddingid::kBlue);
    ShowHexText();
    ComposeColor();
}

void CPaddingDialogLogic::ApplyRgb() {
    const CHsl hsl = RgbToHsl(m_red, m_green, m_blue);
    m_hue = hsl.h;
    m_saturation = hsl.s;
    m_lightness = hsl.l;
    ShowComponent(paddingid::kHue);
    ShowComponent(paddingid::kLightness);
    ShowComponent(paddingid::kSaturation);
    ShowPickers();
    ComposeColor();
}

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
    for (int id : {paddingid::kAlpha, paddingid::kRed, paddingid::kGreen, paddingid::kBlue,
                   paddingid::kHue, paddingid::kLightness, paddingid::kSaturation}) {
        ShowComponent(id);
    }
    ShowHexText();
    ShowPickers();
    m_controls->SetSliderPosition(m_alpha);
    m_controls->SetSampleColor(m_color);
}

void CPaddingDialogLogic::ShowAllMarginsText() {
    const bool allEqual = m_margins.left == m_margins.top && m_margins.left == m_margins.right && m_margins.left == m_margins.bottom;
    CInternalUpdateAnchor anchor(&m_updateDepth);
    m_controls->SetFieldText(paddingid::kAllMargins,
                             allEqual ? DecimalText(m_margins.left) : std::u16string());
}

void CPaddingDialogLogic::ShowPickers() {
    m_controls->SetColorPicker(m_hue, m_saturation);
    m_controls->SetLightnessPicker(m_hue, m_saturation, m_lightness);
}
