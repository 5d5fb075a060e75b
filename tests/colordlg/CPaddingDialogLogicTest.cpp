/*
 * Drives the padding dialog's logic through a fake set of controls and checks what the user would
 * see. A test opens the dialog on a colour and margins, performs a user action, then compares
 * three things: the text in the fields, the log of writes the logic made, and the logic's own
 * public values. The fake holds the text and slider position, and the logic gets just a field id
 * or a bare notification, so new input has to be in the fake before the logic is told. The log is
 * cleared after opening, so that what remains in it comes from the action under test. Number
 * reading is tested separately, without a dialog.
 */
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

using namespace mistrand;

namespace {

// Readings saturate at these two limits instead of wrapping, so they appear as expected values for
// margins as well as for plain number reading.
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Gives the short name that starts a field's log entries, so the expected lists in the tests
// depend on these exact spellings. A field without an entry makes at() throw std::out_of_range,
// which means a new enumerator has to be added here too.
std::string FieldName(PaddingField field) {
    static const std::map<PaddingField, std::string> kNames = {
        {PaddingField::Left, "left"},      {PaddingField::Top, "top"},
        {PaddingField::Right, "right"},    {PaddingField::Bottom, "bottom"},
        {PaddingField::AllMargins, "all"}, {PaddingField::Alpha, "A"},
        {PaddingField::Red, "R"},          {PaddingField::Green, "G"},
        {PaddingField::Blue, "B"},         {PaddingField::Hue, "H"},
        {PaddingField::Saturation, "S"},   {PaddingField::Lightness, "L"},
        {PaddingField::Hex, "hex"},
    };
    return kNames.at(field);
}

// Takes its argument by value, so the caller's log keeps its order. Comparing two sorted lists
// ignores the order of writes but still counts them: a missing, extra or repeated write makes the
// lists differ.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string HexArgb(std::uint32_t argb) {
    // Eight hex digits and the terminating null. The zero padding in the format keeps a small
    // alpha visible: alpha 0 with orange gives 00FF8000, not FF8000.
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", argb);
    return buffer;
}

const PaddingField kEditFields[] = {
    PaddingField::Left,   PaddingField::Top,        PaddingField::Right,
    PaddingField::Bottom, PaddingField::AllMargins, PaddingField::Alpha,
    PaddingField::Red,    PaddingField::Green,      PaddingField::Blue,
    PaddingField::Hue,    PaddingField::Saturation, PaddingField::Lightness,
    PaddingField::Hex,
};

// The window as the logic sees it. Like a line edit's textChanged, a write into a field
// reports the change to the logic at once, so the logic's guard is what keeps its own
// writes from acting. Every call is logged in a readable form ("R=255", "slider=128",
// "plane 160,0", "bar 160,0,240", "sample FFFFFFFF") so that tests can see what was written.
class FakeControls : public IPaddingDialogControls {
public:
    // Keeps a reference, so the logic must outlive this object; the order of the fixture's members
    // ensures that.
    explicit FakeControls(CPaddingDialogLogic& logic) : m_logic(logic) {}

    void SetFieldText(PaddingField id, const std::u16string& text) override {
        // The text is stored before the logic is notified because OnEditChange receives just the
        // id and reads the text back through FieldText. Notifying first would hand it the previous
        // text.
        texts[id] = text;
        log.push_back(FieldName(id) + "=" + testsupport::Describe(text));
        // An example of what the guard prevents: with margins of 1, typing 7 into the left field
        // makes the logic write an empty text into the all-margins field. Were that write treated
        // as typing, the empty text would read as 0 and all four margins would become 0.
        m_logic.OnEditChange(id);
    }
    std::u16string FieldText(PaddingField id) const override {
        // A field that was never written reads as empty. The lookup uses find because operator[]
        // would insert an entry and cannot be called in a const method.
        const auto it = texts.find(id);
        return it != texts.end() ? it->second : std::u16string();
    }
    // Unlike a field write, this does not call back into the logic; a scroll is reported by
    // MoveSlider in the fixture.
    void SetSliderPosition(int position) override {
        slider = position;
        log.push_back("slider=" + std::to_string(position));
    }
    int SliderPosition() const override { return slider; }
    // The pickers keep no state here, so the log is the one place where a test can see which
    // marker position was sent. The same goes for the lightness bar below.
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
        // Counted apart from the log so that a test can require exactly one colour update per
        // action, or none at all.
        ++sampleUpdates;
        log.push_back("sample " + HexArgb(argb));
    }

    std::map<PaddingField, std::u16string> texts;
    // Lies outside the 0 to 255 that the tests expect, so a logic that never sets the slider is
    // noticed on opening.
    int slider = -1;
    std::uint32_t sample = 0;
    int sampleUpdates = 0;
    std::vector<std::string> log;

private:
    CPaddingDialogLogic& m_logic;
};

class PaddingDialogTest : public ::testing::Test {
protected:
    // Both members are fully constructed by the time this body runs, so the pointer handed over is
    // already valid. GoogleTest builds a new fixture for each test, which means no text or log
    // carries over between tests, though it does between the cases inside one test.
    PaddingDialogTest() { logic.AttachControls(&controls); }

    // Opens the dialog on the given settings, as the document does before showing it.
    void Open(std::uint32_t color = 0xFFFFFFFFu, std::int32_t left = 0, std::int32_t top = 0,
              std::int32_t right = 0, std::int32_t bottom = 0) {
        // The settings are plain public members; nothing on screen follows them until InitFields
        // derives the field texts, slider, pickers and sample from them.
        logic.m_color = color;
        logic.m_margins.left = left;
        logic.m_margins.top = top;
        logic.m_margins.right = right;
        logic.m_margins.bottom = bottom;
        logic.InitFields();
        // Drops the writes made by opening, so that the log then shows just what the next action
        // causes.
        Forget();
    }
    // Clears the records of past writes but leaves the texts, slider position and sample colour,
    // which stand for what is on screen and are still compared afterwards.
    void Forget() {
        controls.log.clear();
        controls.sampleUpdates = 0;
    }
    // The user replaces the field's text (one keystroke, a paste, a deletion).
    void Type(PaddingField id, const std::u16string& text) {
        // Goes straight into the map instead of through SetFieldText, so the user's own typing is
        // not logged. Typing 128 into alpha therefore leaves no "A=128" entry, and such an entry
        // would mean that the logic had rewritten the field.
        controls.texts[id] = text;
        logic.OnEditChange(id);
    }
    // Losing the focus is a separate event from a change of text. It is the point at which a
    // colour component or the hex field gets its normalised form.
    void Leave(PaddingField id) { logic.OnEditKillFocus(id); }
    void MoveSlider(int position) {
        // The position has to be in place first, since OnSliderScroll takes no argument and the
        // logic must ask the controls for it.
        controls.slider = position;
        logic.OnSliderScroll();
    }
    // Passes the text through Describe so that it can be compared with ordinary strings. Where a
    // test expects the typed text back, it puts that text through Describe as well, so fullwidth
    // digits compare alike on both sides.
    std::string Text(PaddingField id) const {
        return testsupport::Describe(controls.FieldText(id));
    }

    // Must stay declared before the controls: members are initialised in this order and destroyed
    // in reverse, and the controls hold a reference to the logic.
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
    // A number is read as white space, at most one ASCII sign, then digits with nothing in
    // between. That is why "- 5" and "+-5" give 0, and why "0x10" gives 0: the reading stops at
    // the x, after the first digit.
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
        // The quotes make an empty text or leading blanks visible in a failure message.
        SCOPED_TRACE("\"" + testsupport::Describe(c.text) + "\"");
        EXPECT_EQ(ReadFieldInteger(c.text), c.value);
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(PaddingDialogTest, OpensWithDefaultSettings) {
    // Called without setting anything first, so this checks the values a newly constructed logic
    // starts with: opaque white and margins of 0.
    logic.InitFields();

    // White has no hue of its own, and such colours are shown with hue 160 and saturation 0. Hue
    // runs from 0 to 239, saturation and lightness from 0 to 240, so white has lightness 240. The
    // hex text has six digits because alpha is 255.
    const std::map<PaddingField, std::string> expected = {
        {PaddingField::Left, "0"},       {PaddingField::Top, "0"},
        {PaddingField::Right, "0"},      {PaddingField::Bottom, "0"},
        {PaddingField::AllMargins, "0"}, {PaddingField::Alpha, "255"},
        {PaddingField::Red, "255"},      {PaddingField::Green, "255"},
        {PaddingField::Blue, "255"},     {PaddingField::Hue, "160"},
        {PaddingField::Saturation, "0"}, {PaddingField::Lightness, "240"},
        {PaddingField::Hex, "#FFFFFF"},
    };
    for (const auto& [id, text] : expected) {
        EXPECT_EQ(Text(id), text) << FieldName(id);
    }
    EXPECT_EQ(controls.slider, 255);
    EXPECT_EQ(controls.sample, 0xFFFFFFFFu);
    EXPECT_EQ(logic.m_color, 0xFFFFFFFFu);
}

TEST_F(PaddingDialogTest, OpeningWritesEverythingOnce) {
    logic.m_color = 0x80FF8000u;
    logic.m_margins.left = 1;
    logic.m_margins.top = 2;
    logic.m_margins.right = 3;
    logic.m_margins.bottom = 4;
    logic.InitFields();

    // The colour splits into A 0x80 = 128, R 255, G 0x80 = 128 and B 0. Its lightness is (255 + 0)
    // * 240 / 510 = 120, and its hue is 128/255 of the 40 steps from red to yellow, about 20. The
    // all-margins text is empty because 1, 2, 3 and 4 differ.
    const std::vector<std::string> expected = {
        "A=128",        "R=255",          "G=128",      "B=0",
        "H=20",         "L=120",          "S=240",      "hex=#80FF8000",
        "plane 20,240", "bar 20,240,120", "slider=128", "sample 80FF8000",
        "left=1",       "top=2",          "right=3",    "bottom=4",
        "all=",
    };
    // The order of the opening writes is left open, but each one has to occur exactly once.
    EXPECT_EQ(Sorted(controls.log), Sorted(expected));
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
    // In the first case (10, 20, 30) has lightness 40 * 240 / 510 = 18.8, shown as 19, and
    // saturation 20/40 of 240 = 120. Its hue lies half a sector of 40 below blue's 160, so 140.
    // The last case differs in the bottom margin alone, which is enough to leave the all-margins
    // text empty.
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
        // The same dialog is reopened for each case, so opening must also replace whatever the
        // previous case left in the fields, including a non-empty all-margins text.
        Open(c.color, c.left, c.top, c.right, c.bottom);
        // The order must match argbhsl, because the loop below pairs the two lists by index.
        const PaddingField ids[] = {PaddingField::Alpha,    PaddingField::Red,
                                    PaddingField::Green,    PaddingField::Blue,
                                    PaddingField::Hue,      PaddingField::Saturation,
                                    PaddingField::Lightness};
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(Text(ids[i]), c.argbhsl[i]) << FieldName(ids[i]);
        }
        EXPECT_EQ(Text(PaddingField::Hex), c.hex);
        EXPECT_EQ(Text(PaddingField::AllMargins), c.all);
        EXPECT_EQ(Text(PaddingField::Left), std::to_string(c.left));
        EXPECT_EQ(Text(PaddingField::Bottom), std::to_string(c.bottom));
        EXPECT_EQ(controls.slider, c.slider);
        EXPECT_EQ(controls.sample, c.color);
    }
}

// ---------------------------------------------------------------------------------------------
// What each event writes, and nothing else.

TEST_F(PaddingDialogTest, EachEventWritesWhatItChanges) {
    struct Case {
        const char* name;
        std::function<void()> act;
        // The complete set of writes, in any order; an empty list demands that nothing is written.
        // A field being typed into is absent, as its text is the user's. For example, red set to 0
        // leaves (0, 128, 0): lightness 128 * 240 / 510 = 60 and hue 80. A left margin of 5 beside
        // three zeros clears the all-margins text.
        std::vector<std::string> log;
    };
    // Every case starts from opaque orange (255, 128, 0) = H 20, S 240, L 120, margins 0.
    const Case cases[] = {
        {"alpha typed",
         [this] { Type(PaddingField::Alpha, u"128"); },
         {"slider=128", "hex=#80FF8000", "sample 80FF8000"}},
        // (0, 128, 0): green at half lightness.
        {"red typed",
         [this] { Type(PaddingField::Red, u"0"); },
         {"H=80", "L=60", "S=240", "plane 80,240", "bar 80,240,60", "sample FF008000",
          "hex=#008000"}},
        {"hue typed",
         [this] { Type(PaddingField::Hue, u"0"); },
         {"A=255", "R=255", "G=0", "B=0", "hex=#FF0000", "sample FFFF0000", "plane 0,240",
          "bar 0,240,120"}},
        // The hex field itself is not rewritten while typing.
        {"hex typed",
         [this] { Type(PaddingField::Hex, u"#0000ff"); },
         {"A=255", "R=0", "G=0", "B=255", "slider=255", "H=160", "L=120", "S=240", "plane 160,240",
          "bar 160,240,120", "sample FF0000FF"}},
        {"slider moved", [this] { MoveSlider(0); }, {"A=0", "hex=#00FF8000", "sample 00FF8000"}},
        // The plane already shows its own marker; only the bar is told.
        {"plane picked",
         [this] { logic.OnColorPicked(40, 240); },
         {"bar 40,240,120", "H=40", "L=120", "S=240", "A=255", "R=255", "G=255", "B=0",
          "hex=#FFFF00", "sample FFFFFF00"}},
        {"bar picked",
         [this] { logic.OnLightnessPicked(60); },
         {"H=20", "L=60", "S=240", "A=255", "R=128", "G=64", "B=0", "hex=#804000",
          "sample FF804000"}},
        {"left margin typed", [this] { Type(PaddingField::Left, u"5"); }, {"all="}},
        {"all margins typed",
         [this] { Type(PaddingField::AllMargins, u"5"); },
         {"left=5", "top=5", "right=5", "bottom=5"}},
        {"component left", [this] { Leave(PaddingField::Green); }, {"G=128"}},
        {"hex left", [this] { Leave(PaddingField::Hex); }, {"hex=#FF8000"}},
        {"margin left", [this] { Leave(PaddingField::Left); }, {}},
        {"all margins left", [this] { Leave(PaddingField::AllMargins); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reopening before each action undoes the previous case and empties the log, so the cases
        // do not depend on their order.
        Open(0xFFFF8000u);
        c.act();
        EXPECT_EQ(Sorted(controls.log), Sorted(c.log));
    }
}

// ---------------------------------------------------------------------------------------------
// Component fields

TEST_F(PaddingDialogTest, ComponentIsClampedAtOnceButItsTextOnlyOnLeaving) {
    struct Case {
        PaddingField id;
        std::u16string typed;
        // A pointer to member lets the single loop below check the value that belongs to the field
        // being typed into.
        std::int32_t CPaddingDialogLogic::*component;
        std::int32_t value;
        const char* shown; // after the field loses the focus
    };
    using L = CPaddingDialogLogic;
    // Two limits apply in turn: the reading saturates at 32 bits, then the component is clamped to
    // its own range. So "-99999999999" first becomes the smallest 32-bit integer and then 0. Hue
    // stops at 239, one below saturation and lightness. A value in range can still change its text
    // on leaving, as "007" becomes "7".
    const Case cases[] = {
        {PaddingField::Red, u"300", &L::m_red, 255, "255"},
        {PaddingField::Red, u"-5", &L::m_red, 0, "0"},
        {PaddingField::Red, u"-99999999999", &L::m_red, 0, "0"},
        {PaddingField::Green, u"  7", &L::m_green, 7, "7"},
        {PaddingField::Blue, u"\uFF11\uFF12\uFF18", &L::m_blue, 128, "128"},
        {PaddingField::Alpha, u"12px", &L::m_alpha, 12, "12"},
        {PaddingField::Alpha, u"256", &L::m_alpha, 255, "255"},
        {PaddingField::Hue, u"abc", &L::m_hue, 0, "0"},
        {PaddingField::Hue, u"-", &L::m_hue, 0, "0"},
        {PaddingField::Hue, u"", &L::m_hue, 0, "0"},
        {PaddingField::Hue, u"239", &L::m_hue, 239, "239"},
        {PaddingField::Hue, u"240", &L::m_hue, 239, "239"},
        {PaddingField::Saturation, u"241", &L::m_saturation, 240, "240"},
        {PaddingField::Lightness, u"999", &L::m_lightness, 240, "240"},
        {PaddingField::Lightness, u"99999999999", &L::m_lightness, 240, "240"},
        {PaddingField::Lightness, u"007", &L::m_lightness, 7, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " \"" + testsupport::Describe(c.typed) + "\"");
        Open(0xFF336699u);
        Type(c.id, c.typed);
        EXPECT_EQ(logic.*c.component, c.value);
        // The value is already clamped here while the text is not: after "300" red is 255, yet the
        // field still shows 300. Rewriting it at this point would change the text under the user
        // in the middle of typing.
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
        Leave(c.id);
        EXPECT_EQ(Text(c.id), c.shown);
        // Leaving the field reformats the text and must not alter the value.
        EXPECT_EQ(logic.*c.component, c.value);
    }
}

TEST_F(PaddingDialogTest, RedAboveRangeIsFullRedAtOnce) {
    // Starts from black so that the whole colour comes from the one field. Pure red then gives hue
    // 0, saturation 240 and lightness 255 * 240 / 510 = 120.
    Open(0xFF000000u);
    Type(PaddingField::Red, u"300");
    EXPECT_EQ(controls.sample, 0xFFFF0000u);
    EXPECT_EQ(logic.m_color, 0xFFFF0000u);
    EXPECT_EQ(Text(PaddingField::Hex), "#FF0000");
    EXPECT_EQ(Text(PaddingField::Red), "300");
    EXPECT_EQ(Text(PaddingField::Hue), "0");
    EXPECT_EQ(Text(PaddingField::Saturation), "240");
    EXPECT_EQ(Text(PaddingField::Lightness), "120");

    Leave(PaddingField::Red);
    EXPECT_EQ(Text(PaddingField::Red), "255");
    EXPECT_EQ(controls.sample, 0xFFFF0000u);
}

TEST_F(PaddingDialogTest, GreyInRgbGivesBlueHueWithoutSaturation) {
    struct Case {
        const char16_t* level;
        const char* lightness;
        const char* hex;
    };
    // With equal components the lightness is the level scaled from 255 to 240: 128 gives 120.5,
    // shown as 120.
    const Case cases[] = {
        {u"0", "0", "#000000"},
        {u"128", "120", "#808080"},
        {u"255", "240", "#FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::Describe(c.level));
        Open(0xFF336699u);
        Type(PaddingField::Red, c.level);
        Type(PaddingField::Green, c.level);
        // The colour becomes grey with the third component, so the earlier writes are dropped and
        // the picker entries searched for below must come from the blue edit.
        Forget();
        Type(PaddingField::Blue, c.level);
        EXPECT_EQ(Text(PaddingField::Hue), "160");
        EXPECT_EQ(Text(PaddingField::Saturation), "0");
        EXPECT_EQ(Text(PaddingField::Lightness), c.lightness);
        EXPECT_EQ(Text(PaddingField::Hex), c.hex);
        // The plane's marker goes to hue 160 on the saturation-0 row.
        const std::string bar = std::string("bar 160,0,") + c.lightness;
        EXPECT_NE(std::find(controls.log.begin(), controls.log.end(), "plane 160,0"),
                  controls.log.end());
        EXPECT_NE(std::find(controls.log.begin(), controls.log.end(), bar), controls.log.end());
    }
}

TEST_F(PaddingDialogTest, HslFieldsMovePickersAndRgbButLeaveAlpha) {
    struct Case {
        PaddingField id;
        const char16_t* typed;
        // The way back from HSL need not return the same RGB: lightness 120 without saturation
        // gives 127 here, although a grey of 128 is shown as lightness 120. Hue 300 is clamped to
        // 239, one step short of red, which leaves blue at about 255/40, or 6.
        const char* rgb[3];
        std::string hex;
        // Hue and saturation stay as they were set and are not derived again from the resulting
        // RGB. With lightness 240 the colour is white, which would read back as hue 160 and
        // saturation 0, yet the markers stay at 0,240.
        std::string plane, bar;
    };
    // From half-transparent red: H 0, S 240, L 120.
    const Case cases[] = {
        {PaddingField::Hue,
         u"80",
         {"0", "255", "0"},
         "#8000FF00",
         "plane 80,240",
         "bar 80,240,120"},
        {PaddingField::Hue,
         u"300",
         {"255", "0", "6"},
         "#80FF0006",
         "plane 239,240",
         "bar 239,240,120"},
        {PaddingField::Saturation,
         u"0",
         {"127", "127", "127"},
         "#807F7F7F",
         "plane 0,0",
         "bar 0,0,120"},
        {PaddingField::Lightness,
         u"240",
         {"255", "255", "255"},
         "#80FFFFFF",
         "plane 0,240",
         "bar 0,240,240"},
        {PaddingField::Lightness, u"x", {"0", "0", "0"}, "#80000000", "plane 0,240", "bar 0,240,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " " + testsupport::Describe(c.typed));
        Open(0x80FF0000u);
        Type(c.id, c.typed);
        EXPECT_EQ(Text(PaddingField::Red), c.rgb[0]);
        EXPECT_EQ(Text(PaddingField::Green), c.rgb[1]);
        EXPECT_EQ(Text(PaddingField::Blue), c.rgb[2]);
        EXPECT_EQ(Text(PaddingField::Hex), c.hex);
        // Dropping the "#" leaves all eight digits, since the alpha of 0x80 keeps the hex text in
        // its long form in each of these cases.
        EXPECT_EQ(HexArgb(controls.sample), c.hex.substr(1));
        EXPECT_EQ(HexArgb(logic.m_color), c.hex.substr(1));
        // Both markers move, the plane last (after the sample).
        ASSERT_GE(controls.log.size(), 2u);
        // The size is unsigned, so subtracting 2 from a shorter log would wrap around; the
        // assertion above ends the test before that can happen. The plane's entry is second from
        // the end and the bar's is last.
        EXPECT_EQ(controls.log[controls.log.size() - 2], c.plane);
        EXPECT_EQ(controls.log.back(), c.bar);
        // Alpha stays: same text, slider not touched.
        EXPECT_EQ(Text(PaddingField::Alpha), "128");
        EXPECT_EQ(logic.m_alpha, 128);
        EXPECT_EQ(controls.slider, 128);
        for (const std::string& entry : controls.log) {
            // Searching backwards from position 0 can match at the very start alone, so this tests
            // for a prefix. The log is needed besides the position, because writing 128 over 128
            // would leave the position unchanged.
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
    // Up to six digits give an opaque colour, filled with zeros on the left: "#12345" is 012345.
    // Seven or eight digits include alpha, so "#1234567" becomes 01234567 with alpha 1. Reading
    // stops at the first character that is not a hex digit, and no digits at all give opaque
    // black.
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
        // Starts half transparent, so the cases with six digits or fewer show that alpha really
        // goes back to 255 and is not simply kept.
        Open(0x80336699u);
        Type(PaddingField::Hex, c.typed);
        EXPECT_EQ(logic.m_color, c.color);
        EXPECT_EQ(controls.sample, c.color);
        EXPECT_EQ(controls.slider, static_cast<int>(c.color >> 24));
        EXPECT_EQ(Text(PaddingField::Alpha), std::to_string(c.color >> 24));
        // The shift binds more tightly than the mask, so this takes the red byte: 0xFFFF8000 >> 16
        // is 0xFFFF, and masking leaves 255.
        EXPECT_EQ(Text(PaddingField::Red), std::to_string(c.color >> 16 & 0xFF));
        EXPECT_EQ(Text(PaddingField::Green), std::to_string(c.color >> 8 & 0xFF));
        EXPECT_EQ(Text(PaddingField::Blue), std::to_string(c.color & 0xFF));
        EXPECT_EQ(Text(PaddingField::Hex), testsupport::Describe(c.typed));

        Leave(PaddingField::Hex);
        EXPECT_EQ(Text(PaddingField::Hex), c.normal);
        EXPECT_EQ(logic.m_color, c.color);
    }
}

TEST_F(PaddingDialogTest, HexFieldUpdatesHslAndPickers) {
    Open();
    // Four digits are filled up with zeros to 00FF80, not expanded digit by digit. Red is
    // therefore 0, and the hue lies 128/255 of the way from green at 80 to cyan at 120, which is
    // 100.
    Type(PaddingField::Hex, u"#FF80");
    EXPECT_EQ(logic.m_color, 0xFF00FF80u);
    // (0, 255, 128): between green and cyan.
    EXPECT_EQ(Text(PaddingField::Hue), "100");
    EXPECT_EQ(Text(PaddingField::Saturation), "240");
    EXPECT_EQ(Text(PaddingField::Lightness), "120");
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
    // Opened once, before the loop, so each step continues from the one before. That is how the
    // return from eight hex digits to six is covered.
    Open(0xFFFF8000u);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.position);
        Forget();
        MoveSlider(s.position);
        // The conversion to unsigned comes before the shift because a signed 255 << 24 does not
        // fit in a 32-bit int.
        const std::uint32_t color = static_cast<std::uint32_t>(s.position) << 24 | 0xFF8000u;
        const std::vector<std::string> expected = {"A=" + std::to_string(s.position),
                                                   std::string("hex=") + s.hex,
                                                   "sample " + HexArgb(color)};
        // Compared without sorting, so the order counts here: the alpha text, then the hex text,
        // then the sample. The first step sets the 255 already shown and still has to produce all
        // three writes.
        EXPECT_EQ(controls.log, expected);
        EXPECT_EQ(logic.m_color, color);
        EXPECT_EQ(Text(PaddingField::Red), "255");
        EXPECT_EQ(Text(PaddingField::Hue), "20");
    }
}

TEST_F(PaddingDialogTest, PickedValuesSetHslAndTheColour) {
    struct Case {
        const char* picked;
        std::function<void(CPaddingDialogLogic&)> pick;
        // The picked values are shown as picked, not recomputed from the colour. Picking hue 100
        // with saturation 0 gives the grey 7F7F7F, but the hue field shows 100 and not the 160
        // that a grey typed as RGB would get. Likewise, lightness 240 gives white while hue 20 and
        // saturation 240 remain.
        const char* hsl[3]; // H S L
        // For hue 160 with saturation 120 and lightness 120, both halves of their range, the
        // channels lie at a quarter and three quarters of 255: 64 and 191, or 40 and BF in hex.
        std::uint32_t color;
    };
    // From opaque orange: H 20, S 240, L 120.
    const Case cases[] = {
        {"plane 40,240",
         [](CPaddingDialogLogic& l) { l.OnColorPicked(40, 240); },
         {"40", "240", "120"},
         0xFFFFFF00u},
        {"plane 100,0",
         [](CPaddingDialogLogic& l) { l.OnColorPicked(100, 0); },
         {"100", "0", "120"},
         0xFF7F7F7Fu},
        {"plane 160,120",
         [](CPaddingDialogLogic& l) { l.OnColorPicked(160, 120); },
         {"160", "120", "120"},
         0xFF4040BFu},
        {"bar 60",
         [](CPaddingDialogLogic& l) { l.OnLightnessPicked(60); },
         {"20", "240", "60"},
         0xFF804000u},
        {"bar 240",
         [](CPaddingDialogLogic& l) { l.OnLightnessPicked(240); },
         {"20", "240", "240"},
         0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        Open(0xFFFF8000u);
        c.pick(logic);
        EXPECT_EQ(Text(PaddingField::Hue), c.hsl[0]);
        EXPECT_EQ(Text(PaddingField::Saturation), c.hsl[1]);
        EXPECT_EQ(Text(PaddingField::Lightness), c.hsl[2]);
        EXPECT_EQ(logic.m_color, c.color);
        // All the colours here are opaque: six digits.
        EXPECT_EQ(Text(PaddingField::Hex), "#" + HexArgb(c.color).substr(2));
    }
}

// ---------------------------------------------------------------------------------------------
// Margins

TEST_F(PaddingDialogTest, AllMarginsFieldFollowsTheFour) {
    Open();
    Type(PaddingField::AllMargins, u"5");
    for (const PaddingField id :
         {PaddingField::Left, PaddingField::Top, PaddingField::Right, PaddingField::Bottom}) {
        EXPECT_EQ(Text(id), "5") << FieldName(id);
    }
    // The field being typed into keeps its own text while the other four are rewritten.
    EXPECT_EQ(Text(PaddingField::AllMargins), "5");
    EXPECT_EQ(logic.m_margins.left, 5);
    EXPECT_EQ(logic.m_margins.top, 5);
    EXPECT_EQ(logic.m_margins.right, 5);
    EXPECT_EQ(logic.m_margins.bottom, 5);

    Type(PaddingField::Left, u"7");
    EXPECT_EQ(logic.m_margins.left, 7);
    // The margins are now 7, 5, 5, 5. With no common value the field is emptied, and it shows 5
    // again as soon as the left one returns to 5.
    EXPECT_EQ(Text(PaddingField::AllMargins), "");

    Type(PaddingField::Left, u"5");
    EXPECT_EQ(Text(PaddingField::AllMargins), "5");

    // Each of the four takes part, not only the left one.
    Type(PaddingField::Bottom, u"6");
    EXPECT_EQ(Text(PaddingField::AllMargins), "");
    EXPECT_EQ(logic.m_margins.bottom, 6);
    Type(PaddingField::Bottom, u"5");
    EXPECT_EQ(Text(PaddingField::AllMargins), "5");
    // The colour never moved.
    EXPECT_EQ(controls.sampleUpdates, 0);
    EXPECT_EQ(logic.m_color, 0xFFFFFFFFu);
}

TEST_F(PaddingDialogTest, AllMarginsFieldKeepsItsTextAndSetsTheFour) {
    struct Case {
        std::u16string typed;
        std::int32_t value;
        // The four fields receive the number that was read, not the typed text: "12px" puts "12"
        // into each of them.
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
        // Four different margins, none equal to a value in the table, so each of them has to
        // change for a case to pass.
        Open(0xFFFFFFFFu, 1, 2, 3, 4);
        Type(PaddingField::AllMargins, c.typed);
        EXPECT_EQ(logic.m_margins.left, c.value);
        EXPECT_EQ(logic.m_margins.top, c.value);
        EXPECT_EQ(logic.m_margins.right, c.value);
        EXPECT_EQ(logic.m_margins.bottom, c.value);
        for (const PaddingField id :
             {PaddingField::Left, PaddingField::Top, PaddingField::Right, PaddingField::Bottom}) {
            EXPECT_EQ(Text(id), c.shown) << FieldName(id);
        }
        EXPECT_EQ(Text(PaddingField::AllMargins), testsupport::Describe(c.typed));
        Leave(PaddingField::AllMargins);
        // Unlike a colour component, this field is not normalised when it is left: "12px" stays,
        // although the margins are 12.
        EXPECT_EQ(Text(PaddingField::AllMargins), testsupport::Describe(c.typed));
    }
}

TEST_F(PaddingDialogTest, MarginFieldsTakeAnyNumberAsTyped) {
    struct Case {
        PaddingField id;
        std::u16string typed;
        std::int32_t Margins::*margin;
        std::int32_t value;
    };
    // Margins have no range of their own: negative and very large numbers are kept, and the 32-bit
    // limits are the one bound. The fullwidth minus is no sign, so that text reads as 0 and not as
    // -5.
    const Case cases[] = {
        {PaddingField::Left, u"-5000", &Margins::left, -5000},
        {PaddingField::Top, u"2000000000", &Margins::top, 2000000000},
        {PaddingField::Right, u"99999999999", &Margins::right, kInt32Max},
        {PaddingField::Bottom, u"-99999999999", &Margins::bottom, kInt32Min},
        {PaddingField::Left, u"12px", &Margins::left, 12},
        {PaddingField::Top, u"\uFF11\uFF12", &Margins::top, 12},
        {PaddingField::Right, u"\uFF0D5", &Margins::right, 0},
        {PaddingField::Bottom, u"", &Margins::bottom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " \"" + testsupport::Describe(c.typed) + "\"");
        // All four start at 9 and no case reads as 9, so each edit breaks the common value and
        // must empty the all-margins text.
        Open(0xFFFFFFFFu, 9, 9, 9, 9);
        Type(c.id, c.typed);
        EXPECT_EQ(logic.m_margins.*c.margin, c.value);
        EXPECT_EQ(Text(PaddingField::AllMargins), "");
        // A margin field is never rewritten, not even when it is left.
        Leave(c.id);
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
        // The others kept their value.
        for (auto other : {&Margins::left, &Margins::top, &Margins::right, &Margins::bottom}) {
            // Pointers to members can be compared, which picks out the margin that was edited and
            // leaves the three that must still be 9.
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
        // One for an action that sets the colour, none for margins or for leaving a field. Hue
        // shows why a second pass would matter: the logic then writes R, G and B in turn, and
        // reacting to the first of them would mix a new component with two old ones.
        int sampleUpdates;
    };
    const Case cases[] = {
        {"A", [this] { Type(PaddingField::Alpha, u"7"); }, 1},
        {"R", [this] { Type(PaddingField::Red, u"7"); }, 1},
        {"G", [this] { Type(PaddingField::Green, u"7"); }, 1},
        {"B", [this] { Type(PaddingField::Blue, u"7"); }, 1},
        {"H", [this] { Type(PaddingField::Hue, u"7"); }, 1},
        {"S", [this] { Type(PaddingField::Saturation, u"7"); }, 1},
        {"L", [this] { Type(PaddingField::Lightness, u"7"); }, 1},
        {"hex", [this] { Type(PaddingField::Hex, u"#77"); }, 1},
        {"left", [this] { Type(PaddingField::Left, u"7"); }, 0},
        {"all", [this] { Type(PaddingField::AllMargins, u"7"); }, 0},
        {"slider", [this] { MoveSlider(7); }, 1},
        {"plane", [this] { logic.OnColorPicked(7, 0); }, 1},
        {"bar", [this] { logic.OnLightnessPicked(7); }, 1},
        {"leave R", [this] { Leave(PaddingField::Red); }, 0},
        {"leave hex", [this] { Leave(PaddingField::Hex); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(0xFF336699u, 1, 1, 1, 1);
        c.act();
        // Opening resets this count but keeps the sample itself, so the comparison of colour and
        // sample below also holds for the cases that expect no update.
        EXPECT_EQ(controls.sampleUpdates, c.sampleUpdates);
        // A write that acted again would have re-read a field it had just written.
        EXPECT_EQ(logic.m_color, controls.sample);
    }
}

} // namespace
