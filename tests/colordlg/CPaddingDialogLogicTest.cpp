#include "colordlg/CPaddingDialogLogic.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

std::string FieldName(int id) {
    static const std::map<int, std::string> kNames = {
        {paddingid::kLeft, "left"},      {paddingid::kTop, "top"},
        {paddingid::kRight, "right"},    {paddingid::kBottom, "bottom"},
        {paddingid::kAllMargins, "all"}, {paddingid::kAlpha, "A"},
        {paddingid::kRed, "R"},          {paddingid::kGreen, "G"},
        {paddingid::kBlue, "B"},         {paddingid::kHue, "H"},
        {paddingid::kSaturation, "S"},   {paddingid::kLightness, "L"},
        {paddingid::kHex, "hex"},
    };
    const auto it = kNames.find(id);
    return it != kNames.end() ? it->second : "#" + std::to_string(id);
}

std::string HexArgb(std::uint32_t argb) {
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", argb);
    return buffer;
}

const int kEditFields[] = {
    paddingid::kLeft,       paddingid::kTop,   paddingid::kRight,      paddingid::kBottom,
    paddingid::kAllMargins, paddingid::kAlpha, paddingid::kRed,        paddingid::kGreen,
    paddingid::kBlue,       paddingid::kHue,   paddingid::kSaturation, paddingid::kLightness,
    paddingid::kHex,
};

// The window as the logic sees it. Like a line edit's textChanged, a write into a field
// reports the change to the logic at once, so the logic's guard is what keeps its own
// writes from acting. Every call is logged in a readable form ("R=255", "slider=128",
// "plane 160,0", "bar 160,0,240", "sample FFFFFFFF") so that tests can compare the order.
class FakeControls : public IPaddingDialogControls {
public:
    explicit FakeControls(CPaddingDialogLogic& logic) : m_logic(logic) {}

    void SetFieldText(int id, const std::u16string& text) override {
        // The logic only writes into its fields under the guard; a write outside it would
        // be taken for the user's typing.
        if (m_logic.m_updateDepth <= 0) {
            ADD_FAILURE() << "write into " << FieldName(id) << " outside the guard";
        }
        texts[id] = text;
        log.push_back(FieldName(id) + "=" + testsupport::Describe(text));
        m_logic.OnEditChange(id);
    }
    std::u16string FieldText(int id) const override {
        const auto it = texts.find(id);
        return it != texts.end() ? it->second : std::u16string();
    }
    void SetSliderPosition(int position) override {
        slider = position;
        log.push_back("slider=" + std::to_string(position));
    }
    int SliderPosition() const override { return slider; }
    void SetColorPicker(std::int32_t hue, std::int32_t saturation) override {
        log.push_back("plane " + std::to_string(hue) + "," + std::to_string(saturation));
    }
    void SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                            std::int32_t lightness) override {
        log.push_back("bar " + std::to_string(hue) + "," + std::to_string(saturation) + "," +
                      std::to_string(lightness));
    }
    void SetSampleColor(std::uint32_t argb) override {
        sample = argb;
        ++sampleUpdates;
        log.push_back("sample " + HexArgb(argb));
    }

    std::map<int, std::u16string> texts;
    int slider = -1;
    std::uint32_t sample = 0;
    int sampleUpdates = 0;
    std::vector<std::string> log;

private:
    CPaddingDialogLogic& m_logic;
};

class PaddingDialogTest : public ::testing::Test {
protected:
    PaddingDialogTest() { logic.AttachControls(&controls); }

    // Opens the dialog on the given settings, as the document does before showing it.
    void Open(std::uint32_t color = 0xFFFFFFFFu, std::int32_t left = 0, std::int32_t top = 0,
              std::int32_t right = 0, std::int32_t bottom = 0) {
        logic.m_color = color;
        logic.m_margins.left = left;
        logic.m_margins.top = top;
        logic.m_margins.right = right;
        logic.m_margins.bottom = bottom;
        logic.InitFields();
        Forget();
    }
    void Forget() {
        controls.log.clear();
        controls.sampleUpdates = 0;
    }
    // The user replaces the field's text (one keystroke, a paste, a deletion).
    void Type(int id, const std::u16string& text) {
        controls.texts[id] = text;
        logic.OnEditChange(id);
    }
    void Leave(int id) { logic.OnEditKillFocus(id); }
    void MoveSlider(int position) {
        controls.slider = position;
        logic.OnSliderScroll();
    }
    std::string Text(int id) const { return testsupport::Describe(controls.FieldText(id)); }

    CPaddingDialogLogic logic;
    FakeControls controls{logic};
};

// ---------------------------------------------------------------------------------------------
// Reading numbers

TEST(PaddingDialogReading, MarginsAndComponentsReadTheirLeadingInteger) {
    struct Case {
        std::u16string text;
        std::int32_t value;
    };
    const Case cases[] = {
        {u"", 0},
        {u"0", 0},
        {u"42", 42},
        {u"+7", 7},
        {u"-5000", -5000},
        // Leading white space of every kind is skipped, including the ideographic space.
        {u"  \t\n42", 42},
        {u"\u3000\u00A042", 42},
        // The number ends at the first other character.
        {u"12px", 12},
        {u"3.9", 3},
        {u"5 6", 5},
        {u"0x10", 0},
        // No digits: 0.
        {u"px12", 0},
        {u"abc", 0},
        {u"-", 0},
        {u"+", 0},
        {u"- 5", 0},
        {u"+-5", 0},
        // Saturation at the 32-bit limits; leading zeros are not an overflow.
        {u"2147483647", kInt32Max},
        {u"2147483648", kInt32Max},
        {u"-2147483648", kInt32Min},
        {u"-2147483649", kInt32Min},
        {u"99999999999", kInt32Max},
        {u"-99999999999", kInt32Min},
        {u"999999999999999999999999999999", kInt32Max},
        {u"-999999999999999999999999999999", kInt32Min},
        {u"0000000000000000000000000042", 42},
        // Fullwidth digits, alone or mixed with ASCII ones.
        {u"\uFF11\uFF12", 12},
        {u"\uFF11"
         u"2\uFF13",
         123},
        {u"-\uFF19", -9},
        // The fullwidth minus and plus are not signs (only the ASCII ones are), and digits
        // of other scripts are not digits.
        {u"\uFF0D\uFF15", 0},
        {u"\uFF0B\uFF15", 0},
        {u"\u0663", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + testsupport::Describe(c.text) + "\"");
        EXPECT_EQ(ReadFieldInteger(c.text), c.value);
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(PaddingDialogTest, OpensWithDefaultSettings) {
    logic.InitFields();

    const std::map<int, std::string> expected = {
        {paddingid::kLeft, "0"},      {paddingid::kTop, "0"},        {paddingid::kRight, "0"},
        {paddingid::kBottom, "0"},    {paddingid::kAllMargins, "0"}, {paddingid::kAlpha, "255"},
        {paddingid::kRed, "255"},     {paddingid::kGreen, "255"},    {paddingid::kBlue, "255"},
        {paddingid::kHue, "160"},     {paddingid::kSaturation, "0"}, {paddingid::kLightness, "240"},
        {paddingid::kHex, "#FFFFFF"},
    };
    for (const auto& [id, text] : expected) {
        EXPECT_EQ(Text(id), text) << FieldName(id);
    }
    EXPECT_EQ(controls.slider, 255);
    EXPECT_EQ(controls.sample, 0xFFFFFFFFu);
    EXPECT_EQ(logic.m_color, 0xFFFFFFFFu);
    EXPECT_EQ(logic.m_updateDepth, 0);
}

TEST_F(PaddingDialogTest, OpeningWritesEverythingOnceInOrder) {
    logic.m_color = 0x80FF8000u;
    logic.m_margins.left = 1;
    logic.m_margins.top = 2;
    logic.m_margins.right = 3;
    logic.m_margins.bottom = 4;
    logic.InitFields();

    const std::vector<std::string> expected = {
        "A=128",        "R=255",          "G=128",      "B=0",
        "H=20",         "L=120",          "S=240",      "hex=#80FF8000",
        "plane 20,240", "bar 20,240,120", "slider=128", "sample 80FF8000",
        "left=1",       "top=2",          "right=3",    "bottom=4",
        "all=",
    };
    EXPECT_EQ(controls.log, expected);
    // Opening is not an edit: the fields keep what the caller set.
    EXPECT_EQ(logic.m_color, 0x80FF8000u);
    EXPECT_EQ(logic.m_margins.left, 1);
    EXPECT_EQ(logic.m_margins.bottom, 4);
}

TEST_F(PaddingDialogTest, OpensOnGivenColourAndMargins) {
    struct Case {
        std::uint32_t color;
        std::int32_t left, top, right, bottom;
        std::vector<std::string> argbhsl; // A R G B H S L
        std::string hex, all;
        int slider;
    };
    const Case cases[] = {
        {0xFF0A141Eu,
         8,
         8,
         8,
         8,
         {"255", "10", "20", "30", "140", "120", "19"},
         "#0A141E",
         "8",
         255},
        {0x00000000u, -3, -3, -3, -3, {"0", "0", "0", "0", "160", "0", "0"}, "#00000000", "-3", 0},
        {0x7FFF0000u,
         kInt32Min,
         kInt32Min,
         kInt32Min,
         kInt32Min,
         {"127", "255", "0", "0", "0", "240", "120"},
         "#7FFF0000",
         "-2147483648",
         127},
        {0xFFFFFFFFu,
         0,
         0,
         0,
         1,
         {"255", "255", "255", "255", "160", "0", "240"},
         "#FFFFFF",
         "",
         255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexArgb(c.color));
        Open(c.color, c.left, c.top, c.right, c.bottom);
        const int ids[] = {paddingid::kAlpha,    paddingid::kRed, paddingid::kGreen,
                           paddingid::kBlue,     paddingid::kHue, paddingid::kSaturation,
                           paddingid::kLightness};
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(Text(ids[i]), c.argbhsl[i]) << FieldName(ids[i]);
        }
        EXPECT_EQ(Text(paddingid::kHex), c.hex);
        EXPECT_EQ(Text(paddingid::kAllMargins), c.all);
        EXPECT_EQ(Text(paddingid::kLeft), std::to_string(c.left));
        EXPECT_EQ(Text(paddingid::kBottom), std::to_string(c.bottom));
        EXPECT_EQ(controls.slider, c.slider);
        EXPECT_EQ(controls.sample, c.color);
    }
}

// ---------------------------------------------------------------------------------------------
// The order of what each event does: the window sees the writes in this order.

TEST_F(PaddingDialogTest, EachEventWritesInItsOrder) {
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> log;
    };
    // Every case starts from opaque orange (255, 128, 0) = H 20, S 240, L 120, margins 0.
    const Case cases[] = {
        {"alpha typed",
         [this] { Type(paddingid::kAlpha, u"128"); },
         {"slider=128", "hex=#80FF8000", "sample 80FF8000"}},
        // (0, 128, 0): green at half lightness. The hex text comes after the sample.
        {"red typed",
         [this] { Type(paddingid::kRed, u"0"); },
         {"H=80", "L=60", "S=240", "plane 80,240", "bar 80,240,60", "sample FF008000",
          "hex=#008000"}},
        {"hue typed",
         [this] { Type(paddingid::kHue, u"0"); },
         {"A=255", "R=255", "G=0", "B=0", "hex=#FF0000", "sample FFFF0000", "plane 0,240",
          "bar 0,240,120"}},
        // The hex field itself is not rewritten while typing.
        {"hex typed",
         [this] { Type(paddingid::kHex, u"#0000ff"); },
         {"A=255", "R=0", "G=0", "B=255", "slider=255", "H=160", "L=120", "S=240", "plane 160,240",
          "bar 160,240,120", "sample FF0000FF"}},
        {"slider moved", [this] { MoveSlider(0); }, {"A=0", "hex=#00FF8000", "sample 00FF8000"}},
        // The plane already shows its own marker; only the bar is told.
        {"plane picked",
         [this] { logic.OnPickerChanged(paddingid::kColorPicker, 240u << 16 | 40u); },
         {"bar 40,240,120", "H=40", "L=120", "S=240", "A=255", "R=255", "G=255", "B=0",
          "hex=#FFFF00", "sample FFFFFF00"}},
        {"bar picked",
         [this] { logic.OnPickerChanged(paddingid::kLightnessPicker, 60u); },
         {"H=20", "L=60", "S=240", "A=255", "R=128", "G=64", "B=0", "hex=#804000",
          "sample FF804000"}},
        {"other picker id", [this] { logic.OnPickerChanged(paddingid::kSample, 60u); }, {}},
        {"left margin typed", [this] { Type(paddingid::kLeft, u"5"); }, {"all="}},
        {"all margins typed",
         [this] { Type(paddingid::kAllMargins, u"5"); },
         {"left=5", "top=5", "right=5", "bottom=5"}},
        {"component left", [this] { Leave(paddingid::kGreen); }, {"G=128"}},
        {"hex left", [this] { Leave(paddingid::kHex); }, {"hex=#FF8000"}},
        {"margin left", [this] { Leave(paddingid::kLeft); }, {}},
        {"all margins left", [this] { Leave(paddingid::kAllMargins); }, {}},
        {"not an edit field", [this] { Type(paddingid::kSlider, u"5"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(0xFFFF8000u);
        c.act();
        EXPECT_EQ(controls.log, c.log);
        EXPECT_EQ(logic.m_updateDepth, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Component fields

TEST_F(PaddingDialogTest, ComponentIsClampedAtOnceButItsTextOnlyOnLeaving) {
    struct Case {
        int id;
        std::u16string typed;
        std::int32_t CPaddingDialogLogic::*component;
        std::int32_t value;
        const char* shown; // after the field loses the focus
    };
    using L = CPaddingDialogLogic;
    const Case cases[] = {
        {paddingid::kRed, u"300", &L::m_red, 255, "255"},
        {paddingid::kRed, u"-5", &L::m_red, 0, "0"},
        {paddingid::kRed, u"-99999999999", &L::m_red, 0, "0"},
        {paddingid::kGreen, u"  7", &L::m_green, 7, "7"},
        {paddingid::kBlue, u"\uFF11\uFF12\uFF18", &L::m_blue, 128, "128"},
        {paddingid::kAlpha, u"12px", &L::m_alpha, 12, "12"},
        {paddingid::kAlpha, u"256", &L::m_alpha, 255, "255"},
        {paddingid::kHue, u"abc", &L::m_hue, 0, "0"},
        {paddingid::kHue, u"-", &L::m_hue, 0, "0"},
        {paddingid::kHue, u"", &L::m_hue, 0, "0"},
        {paddingid::kHue, u"239", &L::m_hue, 239, "239"},
        {paddingid::kHue, u"240", &L::m_hue, 239, "239"},
        {paddingid::kSaturation, u"241", &L::m_saturation, 240, "240"},
        {paddingid::kLightness, u"999", &L::m_lightness, 240, "240"},
        {paddingid::kLightness, u"99999999999", &L::m_lightness, 240, "240"},
        {paddingid::kLightness, u"007", &L::m_lightness, 7, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " \"" + testsupport::Describe(c.typed) + "\"");
        Open(0xFF336699u);
        Type(c.id, c.typed);
        EXPECT_EQ(logic.*c.component, c.value);
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
        Leave(c.id);
        EXPECT_EQ(Text(c.id), c.shown);
        EXPECT_EQ(logic.*c.component, c.value);
    }
}

TEST_F(PaddingDialogTest, RedAboveRangeIsFullRedAtOnce) {
    Open(0xFF000000u);
    Type(paddingid::kRed, u"300");
    EXPECT_EQ(controls.sample, 0xFFFF0000u);
    EXPECT_EQ(logic.m_color, 0xFFFF0000u);
    EXPECT_EQ(Text(paddingid::kHex), "#FF0000");
    EXPECT_EQ(Text(paddingid::kRed), "300");
    EXPECT_EQ(Text(paddingid::kHue), "0");
    EXPECT_EQ(Text(paddingid::kSaturation), "240");
    EXPECT_EQ(Text(paddingid::kLightness), "120");

    Leave(paddingid::kRed);
    EXPECT_EQ(Text(paddingid::kRed), "255");
    EXPECT_EQ(controls.sample, 0xFFFF0000u);
}

TEST_F(PaddingDialogTest, GreyInRgbGivesBlueHueWithoutSaturation) {
    struct Case {
        const char16_t* level;
        const char* lightness;
        const char* hex;
    };
    const Case cases[] = {
        {u"0", "0", "#000000"},
        {u"128", "120", "#808080"},
        {u"255", "240", "#FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::Describe(c.level));
        Open(0xFF336699u);
        Type(paddingid::kRed, c.level);
        Type(paddingid::kGreen, c.level);
        Forget();
        Type(paddingid::kBlue, c.level);
        EXPECT_EQ(Text(paddingid::kHue), "160");
        EXPECT_EQ(Text(paddingid::kSaturation), "0");
        EXPECT_EQ(Text(paddingid::kLightness), c.lightness);
        EXPECT_EQ(Text(paddingid::kHex), c.hex);
        // The plane's marker goes to hue 160 on the saturation-0 row.
        const std::string bar = std::string("bar 160,0,") + c.lightness;
        EXPECT_NE(std::find(controls.log.begin(), controls.log.end(), "plane 160,0"),
                  controls.log.end());
        EXPECT_NE(std::find(controls.log.begin(), controls.log.end(), bar), controls.log.end());
    }
}

TEST_F(PaddingDialogTest, HslFieldsMovePickersAndRgbButLeaveAlpha) {
    struct Case {
        int id;
        const char16_t* typed;
        const char* rgb[3];
        std::string hex;
        std::string plane, bar;
    };
    // From half-transparent red: H 0, S 240, L 120.
    const Case cases[] = {
        {paddingid::kHue, u"80", {"0", "255", "0"}, "#8000FF00", "plane 80,240", "bar 80,240,120"},
        {paddingid::kHue,
         u"300",
         {"255", "0", "6"},
         "#80FF0006",
         "plane 239,240",
         "bar 239,240,120"},
        {paddingid::kSaturation,
         u"0",
         {"127", "127", "127"},
         "#807F7F7F",
         "plane 0,0",
         "bar 0,0,120"},
        {paddingid::kLightness,
         u"240",
         {"255", "255", "255"},
         "#80FFFFFF",
         "plane 0,240",
         "bar 0,240,240"},
        {paddingid::kLightness, u"x", {"0", "0", "0"}, "#80000000", "plane 0,240", "bar 0,240,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " " + testsupport::Describe(c.typed));
        Open(0x80FF0000u);
        Type(c.id, c.typed);
        EXPECT_EQ(Text(paddingid::kRed), c.rgb[0]);
        EXPECT_EQ(Text(paddingid::kGreen), c.rgb[1]);
        EXPECT_EQ(Text(paddingid::kBlue), c.rgb[2]);
        EXPECT_EQ(Text(paddingid::kHex), c.hex);
        EXPECT_EQ(HexArgb(controls.sample), c.hex.substr(1));
        EXPECT_EQ(HexArgb(logic.m_color), c.hex.substr(1));
        // Both markers move, the plane last (after the sample).
        ASSERT_GE(controls.log.size(), 2u);
        EXPECT_EQ(controls.log[controls.log.size() - 2], c.plane);
        EXPECT_EQ(controls.log.back(), c.bar);
        // Alpha stays: same text, slider not touched.
        EXPECT_EQ(Text(paddingid::kAlpha), "128");
        EXPECT_EQ(logic.m_alpha, 128);
        EXPECT_EQ(controls.slider, 128);
        for (const std::string& entry : controls.log) {
            EXPECT_NE(entry.rfind("slider", 0), 0u) << entry;
        }
        // The typed text stays until the field is left.
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
    }
}

// ---------------------------------------------------------------------------------------------
// Hex field

TEST_F(PaddingDialogTest, HexFieldActsOnEveryKeystrokeAndIsNormalisedOnLeaving) {
    struct Case {
        std::u16string typed;
        std::uint32_t color;
        std::string normal;
    };
    const Case cases[] = {
        {u"", 0xFF000000u, "#000000"},
        {u"#", 0xFF000000u, "#000000"},
        {u"xyz", 0xFF000000u, "#000000"},
        {u"#FF8000", 0xFFFF8000u, "#FF8000"},
        {u"ff8000", 0xFFFF8000u, "#FF8000"},
        {u"  # FF8000", 0xFFFF8000u, "#FF8000"},
        {u"#FF8000zz", 0xFFFF8000u, "#FF8000"},
        {u"#80ff8000", 0x80FF8000u, "#80FF8000"},
        {u"#12345", 0xFF012345u, "#012345"},
        {u"#1234567", 0x01234567u, "#01234567"},
        // Eight digits naming an opaque colour come back as six.
        {u"#FFFFFFFF", 0xFFFFFFFFu, "#FFFFFF"},
        {u"#\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", 0xFF123456u, "#123456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + testsupport::Describe(c.typed) + "\"");
        Open(0x80336699u);
        Type(paddingid::kHex, c.typed);
        EXPECT_EQ(logic.m_color, c.color);
        EXPECT_EQ(controls.sample, c.color);
        EXPECT_EQ(controls.slider, static_cast<int>(c.color >> 24));
        EXPECT_EQ(Text(paddingid::kAlpha), std::to_string(c.color >> 24));
        EXPECT_EQ(Text(paddingid::kRed), std::to_string(c.color >> 16 & 0xFF));
        EXPECT_EQ(Text(paddingid::kGreen), std::to_string(c.color >> 8 & 0xFF));
        EXPECT_EQ(Text(paddingid::kBlue), std::to_string(c.color & 0xFF));
        EXPECT_EQ(Text(paddingid::kHex), testsupport::Describe(c.typed));

        Leave(paddingid::kHex);
        EXPECT_EQ(Text(paddingid::kHex), c.normal);
        EXPECT_EQ(logic.m_color, c.color);
    }
}

TEST_F(PaddingDialogTest, HexFieldUpdatesHslAndPickers) {
    Open();
    Type(paddingid::kHex, u"#FF80");
    EXPECT_EQ(logic.m_color, 0xFF00FF80u);
    // (0, 255, 128): between green and cyan.
    EXPECT_EQ(Text(paddingid::kHue), "100");
    EXPECT_EQ(Text(paddingid::kSaturation), "240");
    EXPECT_EQ(Text(paddingid::kLightness), "120");
    EXPECT_EQ(logic.m_hue, 100);
}

// ---------------------------------------------------------------------------------------------
// Slider and pickers

TEST_F(PaddingDialogTest, SliderChangesOnlyAlphaHexAndSample) {
    struct Step {
        int position;
        const char* hex;
    };
    // Six digits while opaque, eight as soon as alpha leaves 255, and back.
    const Step steps[] = {
        {255, "#FF8000"}, {128, "#80FF8000"}, {254, "#FEFF8000"},
        {255, "#FF8000"}, {0, "#00FF8000"},
    };
    Open(0xFFFF8000u);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.position);
        Forget();
        MoveSlider(s.position);
        const std::uint32_t color = static_cast<std::uint32_t>(s.position) << 24 | 0xFF8000u;
        const std::vector<std::string> expected = {"A=" + std::to_string(s.position),
                                                   std::string("hex=") + s.hex,
                                                   "sample " + HexArgb(color)};
        EXPECT_EQ(controls.log, expected);
        EXPECT_EQ(logic.m_color, color);
        EXPECT_EQ(Text(paddingid::kRed), "255");
        EXPECT_EQ(Text(paddingid::kHue), "20");
    }
}

TEST_F(PaddingDialogTest, PickerNotifications) {
    struct Case {
        int id;
        std::uint32_t lParam;
        int result;
        const char* hsl[3]; // H S L
        std::uint32_t color;
    };
    // From opaque orange: H 20, S 240, L 120.
    const Case cases[] = {
        {paddingid::kColorPicker, 240u << 16 | 40u, 1, {"40", "240", "120"}, 0xFFFFFF00u},
        {paddingid::kColorPicker, 0u << 16 | 100u, 1, {"100", "0", "120"}, 0xFF7F7F7Fu},
        {paddingid::kColorPicker, 120u << 16 | 160u, 1, {"160", "120", "120"}, 0xFF4040BFu},
        {paddingid::kLightnessPicker, 60u, 1, {"20", "240", "60"}, 0xFF804000u},
        // Only the low byte carries the lightness.
        {paddingid::kLightnessPicker, 0x1F0u, 1, {"20", "240", "240"}, 0xFFFFFFFFu},
        // Not a picker: nothing happens.
        {paddingid::kSample, 60u, 0, {"20", "240", "120"}, 0xFFFF8000u},
        {0, 240u << 16 | 40u, 0, {"20", "240", "120"}, 0xFFFF8000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " " << std::hex << c.lParam);
        Open(0xFFFF8000u);
        EXPECT_EQ(logic.OnPickerChanged(c.id, c.lParam), c.result);
        EXPECT_EQ(Text(paddingid::kHue), c.hsl[0]);
        EXPECT_EQ(Text(paddingid::kSaturation), c.hsl[1]);
        EXPECT_EQ(Text(paddingid::kLightness), c.hsl[2]);
        EXPECT_EQ(logic.m_color, c.color);
        // All the colours here are opaque: six digits.
        EXPECT_EQ(Text(paddingid::kHex), "#" + HexArgb(c.color).substr(2));
        if (c.result == 0) {
            EXPECT_TRUE(controls.log.empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Margins

TEST_F(PaddingDialogTest, AllMarginsFieldFollowsTheFour) {
    Open();
    Type(paddingid::kAllMargins, u"5");
    for (int id : {paddingid::kLeft, paddingid::kTop, paddingid::kRight, paddingid::kBottom}) {
        EXPECT_EQ(Text(id), "5") << FieldName(id);
    }
    EXPECT_EQ(Text(paddingid::kAllMargins), "5");
    EXPECT_EQ(logic.m_margins.left, 5);
    EXPECT_EQ(logic.m_margins.top, 5);
    EXPECT_EQ(logic.m_margins.right, 5);
    EXPECT_EQ(logic.m_margins.bottom, 5);

    Type(paddingid::kLeft, u"7");
    EXPECT_EQ(logic.m_margins.left, 7);
    EXPECT_EQ(Text(paddingid::kAllMargins), "");

    Type(paddingid::kLeft, u"5");
    EXPECT_EQ(Text(paddingid::kAllMargins), "5");

    // Each of the four takes part, not only the left one.
    Type(paddingid::kBottom, u"6");
    EXPECT_EQ(Text(paddingid::kAllMargins), "");
    EXPECT_EQ(logic.m_margins.bottom, 6);
    Type(paddingid::kBottom, u"5");
    EXPECT_EQ(Text(paddingid::kAllMargins), "5");
    // The colour never moved.
    EXPECT_EQ(controls.sampleUpdates, 0);
    EXPECT_EQ(logic.m_color, 0xFFFFFFFFu);
}

TEST_F(PaddingDialogTest, AllMarginsFieldKeepsItsTextAndSetsTheFour) {
    struct Case {
        std::u16string typed;
        std::int32_t value;
        const char* shown;
    };
    const Case cases[] = {
        {u"abc", 0, "0"},
        {u"", 0, "0"},
        {u"-", 0, "0"},
        {u"12px", 12, "12"},
        {u"-5000", -5000, "-5000"},
        {u"99999999999", kInt32Max, "2147483647"},
        {u"-99999999999", kInt32Min, "-2147483648"},
        {u"\uFF12\uFF10", 20, "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + testsupport::Describe(c.typed) + "\"");
        Open(0xFFFFFFFFu, 1, 2, 3, 4);
        Type(paddingid::kAllMargins, c.typed);
        EXPECT_EQ(logic.m_margins.left, c.value);
        EXPECT_EQ(logic.m_margins.top, c.value);
        EXPECT_EQ(logic.m_margins.right, c.value);
        EXPECT_EQ(logic.m_margins.bottom, c.value);
        for (int id : {paddingid::kLeft, paddingid::kTop, paddingid::kRight, paddingid::kBottom}) {
            EXPECT_EQ(Text(id), c.shown) << FieldName(id);
        }
        EXPECT_EQ(Text(paddingid::kAllMargins), testsupport::Describe(c.typed));
        Leave(paddingid::kAllMargins);
        EXPECT_EQ(Text(paddingid::kAllMargins), testsupport::Describe(c.typed));
    }
}

TEST_F(PaddingDialogTest, MarginFieldsTakeAnyNumberAsTyped) {
    struct Case {
        int id;
        std::u16string typed;
        std::int32_t Margins::*margin;
        std::int32_t value;
    };
    const Case cases[] = {
        {paddingid::kLeft, u"-5000", &Margins::left, -5000},
        {paddingid::kTop, u"2000000000", &Margins::top, 2000000000},
        {paddingid::kRight, u"99999999999", &Margins::right, kInt32Max},
        {paddingid::kBottom, u"-99999999999", &Margins::bottom, kInt32Min},
        {paddingid::kLeft, u"12px", &Margins::left, 12},
        {paddingid::kTop, u"\uFF11\uFF12", &Margins::top, 12},
        {paddingid::kRight, u"\uFF0D5", &Margins::right, 0},
        {paddingid::kBottom, u"", &Margins::bottom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " \"" + testsupport::Describe(c.typed) + "\"");
        Open(0xFFFFFFFFu, 9, 9, 9, 9);
        Type(c.id, c.typed);
        EXPECT_EQ(logic.m_margins.*c.margin, c.value);
        EXPECT_EQ(Text(paddingid::kAllMargins), "");
        // A margin field is never rewritten, not even when it is left.
        Leave(c.id);
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
        // The others kept their value.
        for (auto other : {&Margins::left, &Margins::top, &Margins::right, &Margins::bottom}) {
            if (other != c.margin) {
                EXPECT_EQ(logic.m_margins.*other, 9);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The guard

// The logic's own writes notify it synchronously (see FakeControls); the guard must make
// them inert, so each user action updates the sample at most once and never recurses.
TEST_F(PaddingDialogTest, OwnWritesDoNotActAgain) {
    struct Case {
        const char* name;
        std::function<void()> act;
        int sampleUpdates;
    };
    const Case cases[] = {
        {"A", [this] { Type(paddingid::kAlpha, u"7"); }, 1},
        {"R", [this] { Type(paddingid::kRed, u"7"); }, 1},
        {"G", [this] { Type(paddingid::kGreen, u"7"); }, 1},
        {"B", [this] { Type(paddingid::kBlue, u"7"); }, 1},
        {"H", [this] { Type(paddingid::kHue, u"7"); }, 1},
        {"S", [this] { Type(paddingid::kSaturation, u"7"); }, 1},
        {"L", [this] { Type(paddingid::kLightness, u"7"); }, 1},
        {"hex", [this] { Type(paddingid::kHex, u"#77"); }, 1},
        {"left", [this] { Type(paddingid::kLeft, u"7"); }, 0},
        {"all", [this] { Type(paddingid::kAllMargins, u"7"); }, 0},
        {"slider", [this] { MoveSlider(7); }, 1},
        {"plane", [this] { logic.OnPickerChanged(paddingid::kColorPicker, 7u); }, 1},
        {"bar", [this] { logic.OnPickerChanged(paddingid::kLightnessPicker, 7u); }, 1},
        {"leave R", [this] { Leave(paddingid::kRed); }, 0},
        {"leave hex", [this] { Leave(paddingid::kHex); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(0xFF336699u, 1, 1, 1, 1);
        c.act();
        EXPECT_EQ(controls.sampleUpdates, c.sampleUpdates);
        EXPECT_EQ(logic.m_updateDepth, 0);
        // A write that acted again would have re-read a field it had just written.
        EXPECT_EQ(logic.m_color, controls.sample);
    }
}

TEST_F(PaddingDialogTest, EditChangesAreIgnoredWhileTheLogicWrites) {
    for (int id : kEditFields) {
        SCOPED_TRACE(FieldName(id));
        Open(0xFF336699u, 1, 2, 3, 4);
        logic.m_updateDepth = 1;
        Type(id, u"77");
        EXPECT_TRUE(controls.log.empty());
        EXPECT_EQ(logic.m_color, 0xFF336699u);
        EXPECT_EQ(logic.m_red, 0x33);
        EXPECT_EQ(logic.m_hue, 140);
        EXPECT_EQ(logic.m_margins.left, 1);
        EXPECT_EQ(logic.m_margins.bottom, 4);
        logic.m_updateDepth = 0;
    }
}

TEST_F(PaddingDialogTest, LeavingAFieldActsEvenWhileGuarded) {
    Open(0xFF336699u);
    Type(paddingid::kRed, u"300");
    Type(paddingid::kHex, u"abc");
    logic.m_updateDepth = 1;
    Leave(paddingid::kRed);
    Leave(paddingid::kHex);
    logic.m_updateDepth = 0;
    EXPECT_EQ(Text(paddingid::kRed), "0");
    EXPECT_EQ(Text(paddingid::kHex), "#000ABC");
}

} // namespace
