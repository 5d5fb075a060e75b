/*
 * Tests the colour dialog's logic without a window by driving it through a fake set of controls
 * and comparing both its values and what it wrote. A fixture joins the two: a user action is put
 * into the fake first, then the matching event is sent to the logic, which reads the fake and
 * writes the dependent controls back into it. The fake reports field writes to the logic while
 * they are still in progress, so re-entry is exercised throughout. Most tests are tables whose
 * loop reopens the dialog for each row, since the rows share one fixture and would otherwise
 * inherit the previous row's state. The opening writes have to be dropped from the log before an
 * event whose own writes are to be checked.
 */
#include "colordlg/EdgeColorDialogLogic.h"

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

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Turns a field into the short name used in log entries and failure messages. An enumerator that
// is missing from the table makes at() throw std::out_of_range, so a new field has to be added
// here before it can be logged.
std::string FieldName(EdgeColorField field) {
    static const std::map<EdgeColorField, std::string> kNames = {
        {EdgeColorField::Left, "left"},      {EdgeColorField::Top, "top"},
        {EdgeColorField::Right, "right"},    {EdgeColorField::Bottom, "bottom"},
        {EdgeColorField::AllMargins, "all"}, {EdgeColorField::Alpha, "A"},
        {EdgeColorField::Red, "R"},          {EdgeColorField::Green, "G"},
        {EdgeColorField::Blue, "B"},         {EdgeColorField::Hue, "H"},
        {EdgeColorField::Saturation, "S"},   {EdgeColorField::Lightness, "L"},
        {EdgeColorField::Hex, "hex"},
    };
    return kNames.at(field);
}

// Takes its argument by value, so the caller's log keeps its order. Comparing two sorted lists
// ignores the order of writes but still counts them: a control written twice leaves an extra entry
// and the comparison fails.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string HexArgb(std::uint32_t argb) {
    // Eight hex digits and the terminating null. The zero padding keeps a low alpha visible:
    // 0x00FF8000 prints as 00FF8000, not FF8000.
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", argb);
    return buffer;
}

// The window as the logic sees it. Like a line edit's textChanged, a write into a field
// reports the change to the logic at once, so the logic's guard is what keeps its own
// writes from acting. Every call is logged in a readable form ("R=255", "slider=128",
// "plane 160,0", "bar 160,0,240", "sample FFFFFFFF") so that tests can see what was written.
class FakeControls : public EdgeColorControls {
public:
    // Only the reference is stored here, so the logic has to outlive the fake.
    explicit FakeControls(EdgeColorDialogLogic& logic) : m_logic(logic) {}

    void SetFieldText(EdgeColorField id, const std::u16string& text) override {
        // The text is stored before the logic is notified, so a nested handler that reads the
        // field sees the new text. The entry is logged before the notification too, which puts any
        // nested write after the one that caused it.
        texts[id] = text;
        log.push_back(FieldName(id) + "=" + testsupport::Describe(text));
        m_logic.OnEditChange(id);
    }
    std::u16string FieldText(EdgeColorField id) const override {
        const auto it = texts.find(id);
        // A field that was never written reads as empty, the same as one that was cleared. Where
        // the difference matters, the log shows whether a write took place.
        return it != texts.end() ? it->second : std::u16string();
    }
    // Unlike a field write, this does not call back into the logic; only text changes are echoed.
    void SetSliderPosition(int position) override {
        slider = position;
        log.push_back("slider=" + std::to_string(position));
    }
    int SliderPosition() const override { return slider; }
    void SetColorPicker(std::int32_t hue, std::int32_t saturation) override {
        // The picker calls leave nothing but a log entry, so tests can check a marker position
        // only through the log, before it is cleared.
        log.push_back("plane " + std::to_string(hue) + "," + std::to_string(saturation));
    }
    void SetLightnessPicker(std::int32_t hue, std::int32_t saturation,
                            std::int32_t lightness) override {
        log.push_back("bar " + std::to_string(hue) + "," + std::to_string(saturation) + "," +
                      std::to_string(lightness));
    }
    void SetSampleColor(std::uint32_t argb) override {
        sample = argb;
        // Counts calls, not changes: setting the same colour again still adds one, which is how a
        // repeated update shows up.
        ++sampleUpdates;
        log.push_back("sample " + HexArgb(argb));
    }

    std::map<EdgeColorField, std::u16string> texts;
    // Starts outside the 0 to 255 range of alpha, so a slider that was never written cannot pass
    // for one at a valid position.
    int slider = -1;
    std::uint32_t sample = 0;
    int sampleUpdates = 0;
    std::vector<std::string> log;

private:
    EdgeColorDialogLogic& m_logic;
};

// Holds one logic and one fake wired together, and offers the user's actions as helpers. The
// helpers change the fake directly instead of through its setters, so a user action adds no log
// entry of its own and the log shows just what the logic wrote.
class EdgeColorDialogTest : public ::testing::Test {
protected:
    // Runs in the constructor body, when both members exist, so the controls are attached before a
    // test can send an event.
    EdgeColorDialogTest() { logic.AttachControls(&controls); }

    // Opens the dialog on the given settings, as the document does before showing it.
    void Open(std::uint32_t color = 0xFFFFFFFFu, std::int32_t left = 0, std::int32_t top = 0,
              std::int32_t right = 0, std::int32_t bottom = 0) {
        logic.SetStart(color, Margins{left, top, right, bottom});
        logic.InitFields();
        // Drops the log and the count from opening, but the texts, slider position and sample
        // stay, because the events that follow read them.
        Forget();
    }
    void Forget() {
        controls.log.clear();
        controls.sampleUpdates = 0;
    }
    // The user replaces the field's text (one keystroke, a paste, a deletion).
    void Type(EdgeColorField id, const std::u16string& text) {
        // Stored before the event is sent, since the handler takes the new text from the field.
        // The event is sent even when the text is the same as before.
        controls.texts[id] = text;
        logic.OnEditChange(id);
    }
    // Sends the event alone. Any change of text after it was therefore written by the logic.
    void Leave(EdgeColorField id) { logic.OnEditKillFocus(id); }
    void MoveSlider(int position) {
        // The scroll event carries no position, so the fake has to hold the new one before the
        // logic is told.
        controls.slider = position;
        logic.OnSliderScroll();
    }
    std::string Text(EdgeColorField id) const {
        return testsupport::Describe(controls.FieldText(id));
    }

public:
    // Must be declared before the controls: members are built in declaration order, and the fake
    // is constructed from a reference to this object.
    EdgeColorDialogLogic logic;
    FakeControls controls{logic};
};

// ---------------------------------------------------------------------------------------------
// Reading numbers

TEST(EdgeColorDialogReading, MarginsAndComponentsReadTheirLeadingInteger) {
    struct Case {
        std::u16string text;
        std::int32_t value;
    };
    // The limits are tested on both sides. 2147483647 still fits and 2147483648 is one too many,
    // yet both read as the maximum; a reader that wrapped round would turn the second into a
    // negative number.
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

TEST_F(EdgeColorDialogTest, OpensWithDefaultSettings) {
    // Called without SetStart, so this shows the values a new logic begins with: opaque white and
    // four margins of 0.
    logic.InitFields();

    // White has no hue or saturation of its own and is expected as H 160, S 0, L 240. The common
    // margin field shows 0 instead of a blank because the four margins agree.
    const std::map<EdgeColorField, std::string> expected = {
        {EdgeColorField::Left, "0"},       {EdgeColorField::Top, "0"},
        {EdgeColorField::Right, "0"},      {EdgeColorField::Bottom, "0"},
        {EdgeColorField::AllMargins, "0"}, {EdgeColorField::Alpha, "255"},
        {EdgeColorField::Red, "255"},      {EdgeColorField::Green, "255"},
        {EdgeColorField::Blue, "255"},     {EdgeColorField::Hue, "160"},
        {EdgeColorField::Saturation, "0"}, {EdgeColorField::Lightness, "240"},
        {EdgeColorField::Hex, "#FFFFFF"},
    };
    for (const auto& [id, text] : expected) {
        EXPECT_EQ(Text(id), text) << FieldName(id);
    }
    EXPECT_EQ(controls.slider, 255);
    EXPECT_EQ(controls.sample, 0xFFFFFFFFu);
    EXPECT_EQ(logic.Values().color, 0xFFFFFFFFu);
}

TEST_F(EdgeColorDialogTest, OpeningWritesEverythingOnce) {
    // 0x80FF8000 splits into alpha 0x80 = 128, red 0xFF = 255, green 0x80 = 128 and blue 0. The
    // four margins all differ, so the common field has to be blank.
    logic.SetStart(0x80FF8000u, Margins{1, 2, 3, 4});
    // Not done through Open(), which would clear the log this test is about.
    logic.InitFields();

    const std::vector<std::string> expected = {
        "A=128",        "R=255",          "G=128",      "B=0",
        "H=20",         "L=120",          "S=240",      "hex=#80FF8000",
        "plane 20,240", "bar 20,240,120", "slider=128", "sample 80FF8000",
        "left=1",       "top=2",          "right=3",    "bottom=4",
        "all=",
    };
    // Sorted on both sides, so the order of the opening writes is left free while a missing or
    // doubled write still fails.
    EXPECT_EQ(Sorted(controls.log), Sorted(expected));
    // Opening is not an edit: the fields keep what the caller set.
    EXPECT_EQ(logic.Values().color, 0x80FF8000u);
    // The blank written to the common margin field is what could do harm here: the same empty text
    // typed by a user sets all four margins to 0. Still finding 1 and 4 shows that the write was
    // not taken as input.
    EXPECT_EQ(logic.Values().margins.left, 1);
    EXPECT_EQ(logic.Values().margins.bottom, 4);
}

TEST_F(EdgeColorDialogTest, OpensOnGivenColourAndMargins) {
    struct Case {
        std::uint32_t color;
        std::int32_t left, top, right, bottom;
        // The order has to match the ids array in the loop below, and each row needs seven entries
        // because the loop indexes them without a check.
        std::vector<std::string> argbhsl; // A R G B H S L
        std::string hex, all;
        int slider;
    };
    // In the first row (10, 20, 30) has its middle lightness at 20 of 255, which is 18.8 on the
    // 240 scale and shows as 19. The largest component is blue and the middle one lies halfway,
    // which puts the hue at 140. In the last row only the bottom margin differs, and that alone is
    // enough to blank the common field.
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
        // The same logic is opened again for each row, so this also checks that a second SetStart
        // and InitFields replace everything from the row before, including a common margin text
        // that has to become blank.
        Open(c.color, c.left, c.top, c.right, c.bottom);
        const EdgeColorField ids[] = {EdgeColorField::Alpha,    EdgeColorField::Red,
                                      EdgeColorField::Green,    EdgeColorField::Blue,
                                      EdgeColorField::Hue,      EdgeColorField::Saturation,
                                      EdgeColorField::Lightness};
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_EQ(Text(ids[i]), c.argbhsl[i]) << FieldName(ids[i]);
        }
        EXPECT_EQ(Text(EdgeColorField::Hex), c.hex);
        EXPECT_EQ(Text(EdgeColorField::AllMargins), c.all);
        EXPECT_EQ(Text(EdgeColorField::Left), std::to_string(c.left));
        EXPECT_EQ(Text(EdgeColorField::Bottom), std::to_string(c.bottom));
        EXPECT_EQ(controls.slider, c.slider);
        EXPECT_EQ(controls.sample, c.color);
    }
}

// ---------------------------------------------------------------------------------------------
// What each event writes, and nothing else.

TEST_F(EdgeColorDialogTest, EachEventWritesWhatItChanges) {
    struct Case {
        const char* name;
        // Runs only after the dialog has been opened for its row. It captures the fixture, so it
        // acts on the same logic and controls that the loop inspects.
        std::function<void()> act;
        std::vector<std::string> log;
    };
    // Every case starts from opaque orange (255, 128, 0) = H 20, S 240, L 120, margins 0.
    const Case cases[] = {
        {"alpha typed",
         [this] { Type(EdgeColorField::Alpha, u"128"); },
         {"slider=128", "hex=#80FF8000", "sample 80FF8000"}},
        // (0, 128, 0): green at half lightness.
        {"red typed",
         [this] { Type(EdgeColorField::Red, u"0"); },
         {"H=80", "L=60", "S=240", "plane 80,240", "bar 80,240,60", "sample FF008000",
          "hex=#008000"}},
        {"hue typed",
         [this] { Type(EdgeColorField::Hue, u"0"); },
         {"A=255", "R=255", "G=0", "B=0", "hex=#FF0000", "sample FFFF0000", "plane 0,240",
          "bar 0,240,120"}},
        // The hex field itself is not rewritten while typing.
        {"hex typed",
         [this] { Type(EdgeColorField::Hex, u"#0000ff"); },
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
        {"left margin typed", [this] { Type(EdgeColorField::Left, u"5"); }, {"all="}},
        {"all margins typed",
         [this] { Type(EdgeColorField::AllMargins, u"5"); },
         {"left=5", "top=5", "right=5", "bottom=5"}},
        {"component left", [this] { Leave(EdgeColorField::Green); }, {"G=128"}},
        {"hex left", [this] { Leave(EdgeColorField::Hex); }, {"hex=#FF8000"}},
        {"margin left", [this] { Leave(EdgeColorField::Left); }, {}},
        {"all margins left", [this] { Leave(EdgeColorField::AllMargins); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(0xFFFF8000u);
        c.act();
        // Compared as a whole, so one write too many fails just as a missing one does. A new
        // control that an event updates has to be added to that event's row.
        EXPECT_EQ(Sorted(controls.log), Sorted(c.log));
    }
}

// ---------------------------------------------------------------------------------------------
// Component fields

TEST_F(EdgeColorDialogTest, ComponentIsClampedAtOnceButItsTextOnlyOnLeaving) {
    struct Case {
        EdgeColorField id;
        std::u16string typed;
        // A pointer to the member that the field feeds, so one loop can check seven different
        // components through Values().
        std::int32_t EdgeColorValues::*component;
        std::int32_t value;
        const char* shown; // after the field loses the focus
    };
    using L = EdgeColorValues;
    // Hue stops at 239 while saturation and lightness go up to 240, so 240 typed as a hue becomes
    // 239 but 241 typed as a saturation becomes 240. Text without a number counts as 0 and is not
    // rejected.
    const Case cases[] = {
        {EdgeColorField::Red, u"300", &L::red, 255, "255"},
        {EdgeColorField::Red, u"-5", &L::red, 0, "0"},
        {EdgeColorField::Red, u"-99999999999", &L::red, 0, "0"},
        {EdgeColorField::Green, u"  7", &L::green, 7, "7"},
        {EdgeColorField::Blue, u"\uFF11\uFF12\uFF18", &L::blue, 128, "128"},
        {EdgeColorField::Alpha, u"12px", &L::alpha, 12, "12"},
        {EdgeColorField::Alpha, u"256", &L::alpha, 255, "255"},
        {EdgeColorField::Hue, u"abc", &L::hue, 0, "0"},
        {EdgeColorField::Hue, u"-", &L::hue, 0, "0"},
        {EdgeColorField::Hue, u"", &L::hue, 0, "0"},
        {EdgeColorField::Hue, u"239", &L::hue, 239, "239"},
        {EdgeColorField::Hue, u"240", &L::hue, 239, "239"},
        {EdgeColorField::Saturation, u"241", &L::saturation, 240, "240"},
        {EdgeColorField::Lightness, u"999", &L::lightness, 240, "240"},
        {EdgeColorField::Lightness, u"99999999999", &L::lightness, 240, "240"},
        {EdgeColorField::Lightness, u"007", &L::lightness, 7, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " \"" + testsupport::Describe(c.typed) + "\"");
        Open(0xFF336699u);
        Type(c.id, c.typed);
        EXPECT_EQ(logic.Values().*c.component, c.value);
        // The value is already clamped here but the text is untouched. Correcting it now would get
        // in the way of typing: an emptied field would turn into "0" before the next digit
        // arrives.
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
        Leave(c.id);
        EXPECT_EQ(Text(c.id), c.shown);
        // Leaving the field only tidies its text. The value was settled by the last edit and must
        // be the same before and after.
        EXPECT_EQ(logic.Values().*c.component, c.value);
    }
}

TEST_F(EdgeColorDialogTest, RedAboveRangeIsFullRedAtOnce) {
    // Starts from opaque black, so full red alone gives the pure colour (255, 0, 0), which is H 0,
    // S 240, L 120.
    Open(0xFF000000u);
    Type(EdgeColorField::Red, u"300");
    EXPECT_EQ(controls.sample, 0xFFFF0000u);
    EXPECT_EQ(logic.Values().color, 0xFFFF0000u);
    EXPECT_EQ(Text(EdgeColorField::Hex), "#FF0000");
    EXPECT_EQ(Text(EdgeColorField::Red), "300");
    EXPECT_EQ(Text(EdgeColorField::Hue), "0");
    EXPECT_EQ(Text(EdgeColorField::Saturation), "240");
    EXPECT_EQ(Text(EdgeColorField::Lightness), "120");

    Leave(EdgeColorField::Red);
    EXPECT_EQ(Text(EdgeColorField::Red), "255");
    EXPECT_EQ(controls.sample, 0xFFFF0000u);
}

TEST_F(EdgeColorDialogTest, GreyInRgbGivesBlueHueWithoutSaturation) {
    struct Case {
        const char16_t* level;
        const char* lightness;
        const char* hex;
    };
    // Lightness follows the grey level on a 240 scale: 128 * 240 / 255 is 120.5 and is shown as
    // 120.
    const Case cases[] = {
        {u"0", "0", "#000000"},
        {u"128", "120", "#808080"},
        {u"255", "240", "#FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testsupport::Describe(c.level));
        Open(0xFF336699u);
        // The three components are typed one at a time, so the colour turns grey only with the
        // third. In the 255 row it is (255, 255, 153) just before that, a yellow, so the expected
        // hue of 160 has to be set by the last edit and cannot be left over.
        Type(EdgeColorField::Red, c.level);
        Type(EdgeColorField::Green, c.level);
        // Clears the writes of the first two edits, so the picker entries searched for below can
        // only come from the edit that made the colour grey.
        Forget();
        Type(EdgeColorField::Blue, c.level);
        EXPECT_EQ(Text(EdgeColorField::Hue), "160");
        EXPECT_EQ(Text(EdgeColorField::Saturation), "0");
        EXPECT_EQ(Text(EdgeColorField::Lightness), c.lightness);
        EXPECT_EQ(Text(EdgeColorField::Hex), c.hex);
        // The plane's marker goes to hue 160 on the saturation-0 row.
        const std::string bar = std::string("bar 160,0,") + c.lightness;
        // A search instead of a full comparison: the other writes of a component edit are not this
        // test's concern.
        EXPECT_NE(std::find(controls.log.begin(), controls.log.end(), "plane 160,0"),
                  controls.log.end());
        EXPECT_NE(std::find(controls.log.begin(), controls.log.end(), bar), controls.log.end());
    }
}

TEST_F(EdgeColorDialogTest, HslFieldsMovePickersAndRgbButLeaveAlpha) {
    struct Case {
        EdgeColorField id;
        const char16_t* typed;
        const char* rgb[3];
        std::string hex;
        std::string plane, bar;
    };
    // From half-transparent red: H 0, S 240, L 120.
    const Case cases[] = {
        {EdgeColorField::Hue,
         u"80",
         {"0", "255", "0"},
         "#8000FF00",
         "plane 80,240",
         "bar 80,240,120"},
        {EdgeColorField::Hue,
         u"300",
         {"255", "0", "6"},
         "#80FF0006",
         "plane 239,240",
         "bar 239,240,120"},
        {EdgeColorField::Saturation,
         u"0",
         {"127", "127", "127"},
         "#807F7F7F",
         "plane 0,0",
         "bar 0,0,120"},
        {EdgeColorField::Lightness,
         u"240",
         {"255", "255", "255"},
         "#80FFFFFF",
         "plane 0,240",
         "bar 0,240,240"},
        {EdgeColorField::Lightness,
         u"x",
         {"0", "0", "0"},
         "#80000000",
         "plane 0,240",
         "bar 0,240,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " " + testsupport::Describe(c.typed));
        Open(0x80FF0000u);
        Type(c.id, c.typed);
        EXPECT_EQ(Text(EdgeColorField::Red), c.rgb[0]);
        EXPECT_EQ(Text(EdgeColorField::Green), c.rgb[1]);
        EXPECT_EQ(Text(EdgeColorField::Blue), c.rgb[2]);
        EXPECT_EQ(Text(EdgeColorField::Hex), c.hex);
        // Dropping the "#" leaves a full eight-digit value only because every row here has alpha
        // 0x80. An opaque colour would show six digits and not compare equal.
        EXPECT_EQ(HexArgb(controls.sample), c.hex.substr(1));
        EXPECT_EQ(HexArgb(logic.Values().color), c.hex.substr(1));
        // Both markers move, the plane last (after the sample).
        ASSERT_GE(controls.log.size(), 2u);
        // The order is checked here, so the log is not sorted. The size assertion before this line
        // ends the test on a shorter log, where the unsigned subtraction would wrap round.
        EXPECT_EQ(controls.log[controls.log.size() - 2], c.plane);
        EXPECT_EQ(controls.log.back(), c.bar);
        // Alpha stays: same text, slider not touched.
        EXPECT_EQ(Text(EdgeColorField::Alpha), "128");
        EXPECT_EQ(logic.Values().alpha, 128);
        EXPECT_EQ(controls.slider, 128);
        for (const std::string& entry : controls.log) {
            // rfind with position 0 looks only at the start of the entry, so a result of 0 means
            // that the entry begins with "slider".
            EXPECT_NE(entry.rfind("slider", 0), 0u) << entry;
        }
        // The typed text stays until the field is left.
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
    }
}

// ---------------------------------------------------------------------------------------------
// Hex field

TEST_F(EdgeColorDialogTest, HexFieldActsOnEveryKeystrokeAndIsNormalisedOnLeaving) {
    struct Case {
        std::u16string typed;
        std::uint32_t color;
        std::string normal;
    };
    // The digits are read as one number that fills from the low end: five digits, 12345, become
    // 0x012345. Up to six digits give an opaque colour; with seven or eight the top byte is the
    // alpha, so 1234567 means alpha 0x01. Text without a hex digit gives opaque black.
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
        // Opened half-transparent, so the rows with up to six digits show that alpha is set to 255
        // and not kept at 128.
        Open(0x80336699u);
        Type(EdgeColorField::Hex, c.typed);
        EXPECT_EQ(logic.Values().color, c.color);
        EXPECT_EQ(controls.sample, c.color);
        // The top byte of the colour is the alpha, and the slider carries that same 0 to 255
        // value.
        EXPECT_EQ(controls.slider, static_cast<int>(c.color >> 24));
        EXPECT_EQ(Text(EdgeColorField::Alpha), std::to_string(c.color >> 24));
        // The shift binds tighter than the mask, so this is (color >> 16) & 0xFF. For 0x80FF8000
        // the shift gives 0x80FF and the mask leaves 0xFF, which is 255.
        EXPECT_EQ(Text(EdgeColorField::Red), std::to_string(c.color >> 16 & 0xFF));
        EXPECT_EQ(Text(EdgeColorField::Green), std::to_string(c.color >> 8 & 0xFF));
        EXPECT_EQ(Text(EdgeColorField::Blue), std::to_string(c.color & 0xFF));
        EXPECT_EQ(Text(EdgeColorField::Hex), testsupport::Describe(c.typed));

        Leave(EdgeColorField::Hex);
        EXPECT_EQ(Text(EdgeColorField::Hex), c.normal);
        // The normalised text names the same colour as the typed one, so writing it back must not
        // change the value, even where six digits replace eight.
        EXPECT_EQ(logic.Values().color, c.color);
    }
}

TEST_F(EdgeColorDialogTest, HexFieldUpdatesHslAndPickers) {
    Open();
    // Four digits are not a short form with doubled digits: FF80 is the number 0x00FF80, so red is
    // 0, green 255 and blue 128.
    Type(EdgeColorField::Hex, u"#FF80");
    EXPECT_EQ(logic.Values().color, 0xFF00FF80u);
    // (0, 255, 128): between green and cyan.
    EXPECT_EQ(Text(EdgeColorField::Hue), "100");
    EXPECT_EQ(Text(EdgeColorField::Saturation), "240");
    EXPECT_EQ(Text(EdgeColorField::Lightness), "120");
    EXPECT_EQ(logic.Values().hue, 100);
}

// ---------------------------------------------------------------------------------------------
// Slider and pickers

TEST_F(EdgeColorDialogTest, SliderChangesOnlyAlphaHexAndSample) {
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
        // Needed on each step because the log would otherwise still hold the writes of the step
        // before.
        Forget();
        MoveSlider(s.position);
        // The cast comes first because 255 shifted left by 24 does not fit a signed 32-bit int.
        // Position 128 gives 0x80000000, and with the unchanged orange that is 0x80FF8000.
        const std::uint32_t color = static_cast<std::uint32_t>(s.position) << 24 | 0xFF8000u;
        const std::vector<std::string> expected = {"A=" + std::to_string(s.position),
                                                   std::string("hex=") + s.hex,
                                                   "sample " + HexArgb(color)};
        // Compared unsorted, so this also fixes the order: alpha text, then hex, then sample.
        EXPECT_EQ(controls.log, expected);
        EXPECT_EQ(logic.Values().color, color);
        EXPECT_EQ(Text(EdgeColorField::Red), "255");
        EXPECT_EQ(Text(EdgeColorField::Hue), "20");
    }
}

TEST_F(EdgeColorDialogTest, PickedValuesSetHslAndTheColour) {
    struct Case {
        const char* picked;
        std::function<void(EdgeColorDialogLogic&)> pick;
        const char* hsl[3]; // H S L
        std::uint32_t color;
    };
    // From opaque orange: H 20, S 240, L 120.
    const Case cases[] = {
        {"plane 40,240",
         [](EdgeColorDialogLogic& l) { l.OnColorPicked(40, 240); },
         {"40", "240", "120"},
         0xFFFFFF00u},
        {"plane 100,0",
         [](EdgeColorDialogLogic& l) { l.OnColorPicked(100, 0); },
         {"100", "0", "120"},
         0xFF7F7F7Fu},
        {"plane 160,120",
         [](EdgeColorDialogLogic& l) { l.OnColorPicked(160, 120); },
         {"160", "120", "120"},
         0xFF4040BFu},
        {"bar 60",
         [](EdgeColorDialogLogic& l) { l.OnLightnessPicked(60); },
         {"20", "240", "60"},
         0xFF804000u},
        {"bar 240",
         [](EdgeColorDialogLogic& l) { l.OnLightnessPicked(240); },
         {"20", "240", "240"},
         0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        Open(0xFFFF8000u);
        c.pick(logic);
        EXPECT_EQ(Text(EdgeColorField::Hue), c.hsl[0]);
        EXPECT_EQ(Text(EdgeColorField::Saturation), c.hsl[1]);
        EXPECT_EQ(Text(EdgeColorField::Lightness), c.hsl[2]);
        EXPECT_EQ(logic.Values().color, c.color);
        // All the colours here are opaque: six digits.
        EXPECT_EQ(Text(EdgeColorField::Hex), "#" + HexArgb(c.color).substr(2));
    }
}

// ---------------------------------------------------------------------------------------------
// Margins

TEST_F(EdgeColorDialogTest, AllMarginsFieldFollowsTheFour) {
    Open();
    Type(EdgeColorField::AllMargins, u"5");
    for (const EdgeColorField id : {EdgeColorField::Left, EdgeColorField::Top,
                                    EdgeColorField::Right, EdgeColorField::Bottom}) {
        EXPECT_EQ(Text(id), "5") << FieldName(id);
    }
    // The common field still holds the user's own text; it is the source of this edit and is not
    // written back.
    EXPECT_EQ(Text(EdgeColorField::AllMargins), "5");
    EXPECT_EQ(logic.Values().margins.left, 5);
    EXPECT_EQ(logic.Values().margins.top, 5);
    EXPECT_EQ(logic.Values().margins.right, 5);
    EXPECT_EQ(logic.Values().margins.bottom, 5);

    Type(EdgeColorField::Left, u"7");
    EXPECT_EQ(logic.Values().margins.left, 7);
    // The margins are now 7, 5, 5, 5. The blank written here passes through the edit handler as
    // well; had it acted as input, the four would have become 0 and the next step could not bring
    // the 5 back.
    EXPECT_EQ(Text(EdgeColorField::AllMargins), "");

    Type(EdgeColorField::Left, u"5");
    EXPECT_EQ(Text(EdgeColorField::AllMargins), "5");

    // Each of the four takes part, not only the left one.
    Type(EdgeColorField::Bottom, u"6");
    EXPECT_EQ(Text(EdgeColorField::AllMargins), "");
    EXPECT_EQ(logic.Values().margins.bottom, 6);
    Type(EdgeColorField::Bottom, u"5");
    EXPECT_EQ(Text(EdgeColorField::AllMargins), "5");
    // The colour never moved.
    EXPECT_EQ(controls.sampleUpdates, 0);
    // Margins and colour are separate: the colour is still the white that Open() uses by default.
    EXPECT_EQ(logic.Values().color, 0xFFFFFFFFu);
}

TEST_F(EdgeColorDialogTest, AllMarginsFieldKeepsItsTextAndSetsTheFour) {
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
        // Four different margins, none equal to a value in the table, so each one has to be
        // overwritten. The common field therefore starts blank, and the row that types an empty
        // text still sets all four to 0: the edit event counts, not a difference in text.
        Open(0xFFFFFFFFu, 1, 2, 3, 4);
        Type(EdgeColorField::AllMargins, c.typed);
        EXPECT_EQ(logic.Values().margins.left, c.value);
        EXPECT_EQ(logic.Values().margins.top, c.value);
        EXPECT_EQ(logic.Values().margins.right, c.value);
        EXPECT_EQ(logic.Values().margins.bottom, c.value);
        for (const EdgeColorField id : {EdgeColorField::Left, EdgeColorField::Top,
                                        EdgeColorField::Right, EdgeColorField::Bottom}) {
            // The four fields show the number that was read and not a copy of the typed text:
            // "12px" appears in them as 12, and a number beyond the range appears as the limit it
            // was held to.
            EXPECT_EQ(Text(id), c.shown) << FieldName(id);
        }
        EXPECT_EQ(Text(EdgeColorField::AllMargins), testsupport::Describe(c.typed));
        Leave(EdgeColorField::AllMargins);
        // Unlike a component field, this one is not tidied on leaving, so "12px" stays as typed.
        EXPECT_EQ(Text(EdgeColorField::AllMargins), testsupport::Describe(c.typed));
    }
}

TEST_F(EdgeColorDialogTest, MarginFieldsTakeAnyNumberAsTyped) {
    struct Case {
        EdgeColorField id;
        std::u16string typed;
        std::int32_t Margins::*margin;
        std::int32_t value;
    };
    const Case cases[] = {
        {EdgeColorField::Left, u"-5000", &Margins::left, -5000},
        {EdgeColorField::Top, u"2000000000", &Margins::top, 2000000000},
        {EdgeColorField::Right, u"99999999999", &Margins::right, kInt32Max},
        {EdgeColorField::Bottom, u"-99999999999", &Margins::bottom, kInt32Min},
        {EdgeColorField::Left, u"12px", &Margins::left, 12},
        {EdgeColorField::Top, u"\uFF11\uFF12", &Margins::top, 12},
        {EdgeColorField::Right, u"\uFF0D5", &Margins::right, 0},
        {EdgeColorField::Bottom, u"", &Margins::bottom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldName(c.id) + " \"" + testsupport::Describe(c.typed) + "\"");
        // No row types a 9, so after the edit one margin always differs from the other three and
        // the common field has to be blank.
        Open(0xFFFFFFFFu, 9, 9, 9, 9);
        Type(c.id, c.typed);
        EXPECT_EQ(logic.Values().margins.*c.margin, c.value);
        EXPECT_EQ(Text(EdgeColorField::AllMargins), "");
        // A margin field is never rewritten, not even when it is left.
        Leave(c.id);
        EXPECT_EQ(Text(c.id), testsupport::Describe(c.typed));
        // The others kept their value.
        for (auto other : {&Margins::left, &Margins::top, &Margins::right, &Margins::bottom}) {
            // Pointers to members compare equal when they name the same member, so this skips just
            // the margin that was edited.
            if (other != c.margin) {
                EXPECT_EQ(logic.Values().margins.*other, 9);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The guard

// The logic's own writes notify it synchronously (see FakeControls); the guard must make
// them inert, so each user action updates the sample at most once and never recurses.
TEST_F(EdgeColorDialogTest, OwnWritesDoNotActAgain) {
    struct Case {
        const char* name;
        std::function<void()> act;
        int sampleUpdates;
    };
    // An edit of a colour field, a slider move or a pick counts one sample update, even where it
    // writes many fields. Margins do not affect the colour, and leaving a field only rewrites its
    // text, so those rows count none.
    const Case cases[] = {
        {"A", [this] { Type(EdgeColorField::Alpha, u"7"); }, 1},
        {"R", [this] { Type(EdgeColorField::Red, u"7"); }, 1},
        {"G", [this] { Type(EdgeColorField::Green, u"7"); }, 1},
        {"B", [this] { Type(EdgeColorField::Blue, u"7"); }, 1},
        {"H", [this] { Type(EdgeColorField::Hue, u"7"); }, 1},
        {"S", [this] { Type(EdgeColorField::Saturation, u"7"); }, 1},
        {"L", [this] { Type(EdgeColorField::Lightness, u"7"); }, 1},
        {"hex", [this] { Type(EdgeColorField::Hex, u"#77"); }, 1},
        {"left", [this] { Type(EdgeColorField::Left, u"7"); }, 0},
        {"all", [this] { Type(EdgeColorField::AllMargins, u"7"); }, 0},
        {"slider", [this] { MoveSlider(7); }, 1},
        {"plane", [this] { logic.OnColorPicked(7, 0); }, 1},
        {"bar", [this] { logic.OnLightnessPicked(7); }, 1},
        {"leave R", [this] { Leave(EdgeColorField::Red); }, 0},
        {"leave hex", [this] { Leave(EdgeColorField::Hex); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(0xFF336699u, 1, 1, 1, 1);
        c.act();
        // Reopening for each row has reset the counter, so this counts the updates of one action.
        // An unguarded write would show up as a higher number, because each field written would
        // run its own edit handler and set the sample again.
        EXPECT_EQ(controls.sampleUpdates, c.sampleUpdates);
        // A write that acted again would have re-read a field it had just written.
        EXPECT_EQ(logic.Values().color, controls.sample);
    }
}

} // namespace
