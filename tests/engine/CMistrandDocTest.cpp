/*
 * Drives a document through its setters and commands and checks the state that hangs together
 * behind them: the history of settings, the mask kept in the source picture's alpha, the cached
 * output and the width ratio carried to the next picture. Setting a picture starts a new history
 * with one seeded entry, and a change adds another. Nothing is composed until GetOutput is called;
 * it brings mask and output up to date and records the settings from which the next picture is
 * seeded. Many tests therefore call it just for that effect.
 */
#include "engine/CMistrandDoc.h"
#include "engine/EdgeMask.h"
#include "framework/CView.h"
#include "imaging/Drawing.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using testsupport::MakeArgb;

std::shared_ptr<CBitmapHolder> Holder(int width, int height) {
    return testsupport::MakePatternHolder(width, height);
}

// Installs a picture the way opening and pasting do.
void Install(CMistrandDoc& doc, int width, int height) {
    // The picture comes first because it starts the history anew, and the modified flag is then
    // read from that history.
    doc.SetSourcePicture(Holder(width, height));
    doc.SetModifiedFlag(doc.m_history->IsModified());
    doc.SetTitle(doc.GetTitle());
}

// Counts the notifications a document sends and keeps the sender of the last one, so a test can
// tell who was updated and on whose behalf.
struct CountingView : CView {
    void OnInitialUpdate() override { ++initial; }
    void OnUpdate(CView* sender, long) override {
        ++updates;
        lastSender = sender;
    }
    int initial = 0;
    int updates = 0;
    CView* lastSender = nullptr;
};

// Also fails the test when the document does not handle the id; otherwise an unknown command would
// look just like a disabled one.
CCmdUI State(CMistrandDoc& doc, int id) {
    CCmdUI ui;
    EXPECT_TRUE(doc.OnUpdateCommandUI(id, ui));
    return ui;
}

TEST(CMistrandDoc, WithoutAPictureEverythingIsDisabledAndThereIsNoOutput) {
    CMistrandDoc doc;
    for (int id :
         {cmd::ID_SHAPE_RECTANGLE, cmd::ID_SHAPE_ELLIPSE, cmd::ID_EDIT_UNDO, cmd::ID_EDIT_REDO,
          cmd::ID_FILE_SAVE_AS, cmd::ID_EDIT_COPY, cmd::ID_EDGE_COLOR}) {
        EXPECT_FALSE(State(doc, id).enabled) << id;
    }
    EXPECT_EQ(doc.GetOutput(), nullptr);
    EXPECT_EQ(doc.GetOutputSize(), std::make_pair(0, 0));
    EXPECT_EQ(doc.GetOutputState(), OutputState::NoSource);
    doc.OnCommand(cmd::ID_SHAPE_ELLIPSE); // disabled: nothing happens
    // The history has one entry even without a picture, so a setting pushed by the disabled
    // command would show up as 2.
    EXPECT_EQ(doc.m_history->Size(), 1);
}

TEST(CMistrandDoc, FirstPictureGetsTenPercentWidthAndIsModified) {
    CMistrandDoc doc;
    Install(doc, 640, 480);
    const auto first = doc.m_history->Current();
    CMsrData expected;
    // A tenth of the smaller side, 480. The other fields have to keep the defaults of CMsrData.
    expected.m_width = 48;
    EXPECT_EQ(*first, expected);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.m_squares.size(), 324u);
    EXPECT_TRUE(State(doc, cmd::ID_SHAPE_RECTANGLE).radio);
    EXPECT_FALSE(State(doc, cmd::ID_SHAPE_ELLIPSE).radio);
}

// The width travels as a share of the smaller side: 30 of 200 is 0.15, and 0.15 of 800 is 120.
// Shape, margins and colour are carried over as they are, margins in pixels without scaling. The
// earlier entries do not survive the new picture.
TEST(CMistrandDoc, NextPictureFollowsTheLastComposedSettings) {
    CMistrandDoc doc;
    Install(doc, 300, 200);
    doc.SetShape(1);
    doc.SetEdgeWidth(30, nullptr);
    CMsrData look;
    look.m_left = 3;
    look.m_top = 4;
    look.m_right = 5;
    look.m_bottom = 6;
    look.m_color = 0x80123456u;
    doc.SetMarginsAndColor(look, nullptr);
    ASSERT_NE(doc.GetOutput(), nullptr); // composing is what records the settings
    EXPECT_DOUBLE_EQ(doc.m_widthRatio, 0.15);
    Install(doc, 1000, 800);
    const auto seeded = doc.m_history->Current();
    EXPECT_EQ(seeded->m_width, 120);
    EXPECT_EQ(seeded->m_shape, 1);
    EXPECT_EQ(seeded->m_left, 3);
    EXPECT_EQ(seeded->m_bottom, 6);
    EXPECT_EQ(seeded->m_color, 0x80123456u);
    EXPECT_EQ(doc.m_history->Size(), 1);
}

TEST(CMistrandDoc, SeededWidthIsClampedToTheNewPictureInsideItsMargins) {
    CMistrandDoc doc;
    Install(doc, 100, 90);
    doc.SetEdgeWidth(45, nullptr);
    CMsrData margins;
    margins.m_left = margins.m_top = margins.m_right = margins.m_bottom = 10;
    doc.SetMarginsAndColor(margins, nullptr);
    doc.GetOutput();
    // 45 of 90: the ratio is taken from the picture alone, not from the canvas, which the margins
    // make 110 high.
    EXPECT_DOUBLE_EQ(doc.m_widthRatio, 0.5);
    Install(doc, 50, 30);
    EXPECT_EQ(doc.m_history->Current()->m_width, 5); // 15, limited to (30 - 20) / 2
    EXPECT_EQ(doc.m_history->Current()->m_left, 10);
}

TEST(CMistrandDoc, WidthRatioIsRecordedOnlyByComposing) {
    CMistrandDoc doc;
    Install(doc, 200, 100);
    doc.SetEdgeWidth(40, nullptr);
    // Still the starting ratio. A width that was set but never composed would not influence the
    // next picture.
    EXPECT_DOUBLE_EQ(doc.m_widthRatio, 0.1);
    doc.GetOutput();
    EXPECT_DOUBLE_EQ(doc.m_widthRatio, 0.4);
}

TEST(CMistrandDoc, SeededWidthRoundsHalvesAwayFromZero) {
    CMistrandDoc doc;
    // Both 0.125 and 7.5 are exact in binary, so this is a true half and no rounding noise decides
    // it. Cutting off the fraction would give 7.
    doc.m_widthRatio = 0.125; // 0.125 * 60 = 7.5
    Install(doc, 60, 100);
    EXPECT_EQ(doc.m_history->Current()->m_width, 8);
}

TEST(CMistrandDoc, ChoosingTheCurrentShapePushesNothing) {
    CMistrandDoc doc;
    Install(doc, 40, 30);
    // The history and the document each keep their own saved state, so both are reset here; the
    // modified flag seen further down can then only come from the ellipse command.
    doc.m_history->MarkSaved();
    doc.SetModifiedFlag(false);
    doc.OnCommand(cmd::ID_SHAPE_RECTANGLE);
    EXPECT_EQ(doc.m_history->Size(), 1);
    EXPECT_FALSE(doc.IsModified());
    doc.OnCommand(cmd::ID_SHAPE_ELLIPSE);
    EXPECT_EQ(doc.m_history->Size(), 2);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_TRUE(State(doc, cmd::ID_SHAPE_ELLIPSE).radio);
}

// The seeded entry at index 0 is the floor: undo is disabled there, so the document cannot be left
// without settings. One change opens undo, stepping back opens redo, and stepping forward to the
// newest entry closes redo again.
TEST(CMistrandDoc, UndoAndRedoStatesFollowTheHistory) {
    CMistrandDoc doc;
    Install(doc, 40, 30);
    EXPECT_FALSE(State(doc, cmd::ID_EDIT_UNDO).enabled);
    EXPECT_FALSE(State(doc, cmd::ID_EDIT_REDO).enabled);
    doc.OnCommand(cmd::ID_EDIT_UNDO); // disabled, changes nothing
    EXPECT_EQ(doc.m_history->CurrentIndex(), 0);
    doc.SetEdgeWidth(7, nullptr);
    EXPECT_TRUE(State(doc, cmd::ID_EDIT_UNDO).enabled);
    doc.OnCommand(cmd::ID_EDIT_UNDO);
    EXPECT_EQ(doc.m_history->Current()->m_width, 3); // 10 % of 30
    EXPECT_TRUE(State(doc, cmd::ID_EDIT_REDO).enabled);
    doc.OnCommand(cmd::ID_EDIT_REDO);
    EXPECT_EQ(doc.m_history->Current()->m_width, 7);
    EXPECT_FALSE(State(doc, cmd::ID_EDIT_REDO).enabled);
}

TEST(CMistrandDoc, ChangesUpdateOtherViewsAndTheCaption) {
    CMistrandDoc doc;
    CountingView slider;
    CountingView other;
    doc.AddView(&slider);
    doc.AddView(&other);
    int captions = 0;
    doc.SetTitleListener([&] { ++captions; });
    Install(doc, 40, 30);
    // Installing the picture may already have reported the caption, so only the difference counts.
    // The views' counters need no such base: the values below show that Install sends them no
    // update.
    const int before = captions;
    doc.SetEdgeWidth(9, &slider);
    EXPECT_EQ(slider.updates, 0); // the sender redraws itself
    EXPECT_EQ(other.updates, 1);
    EXPECT_EQ(other.lastSender, &slider);
    EXPECT_EQ(captions, before + 1);
    // An undo by command has no view as its sender, so both views are told, including the one that
    // made the change.
    doc.OnCommand(cmd::ID_EDIT_UNDO);
    EXPECT_EQ(slider.updates, 1);
    EXPECT_EQ(other.updates, 2);
}

TEST(CMistrandDoc, OutputIsCachedUntilASettingChanges) {
    testsupport::ScriptedPrompts prompts;
    CMistrandDoc doc;
    doc.SetPrompts(&prompts);
    Install(doc, 60, 40);
    // Kept in a variable on purpose: while it is held, the next output needs memory of its own,
    // which makes the later comparison of the two pointers meaningful.
    const auto first = doc.GetOutput();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(prompts.waitShown, 1);
    EXPECT_EQ(doc.GetOutput(), first);
    EXPECT_EQ(prompts.waitShown, 1); // no wait cursor on a cache hit
    // The wait cursor shown for composing has been taken down again.
    EXPECT_EQ(prompts.waitDepth, 0);
    doc.SetShape(1);
    const auto ellipse = doc.GetOutput();
    EXPECT_NE(ellipse, first);
    EXPECT_EQ(*ellipse->GetPixel(0, 0), 0xFFFFFFFFu); // corner outside the ellipse: white
}

TEST(CMistrandDoc, ColourChangeRecomposesWithoutTouchingTheMask) {
    CMistrandDoc doc;
    Install(doc, 60, 40);
    doc.GetOutput();
    // The mask sits in the alpha bytes of the source picture. It depends on shape and width but
    // not on colour, so a new colour must leave these bytes alone.
    const auto maskBefore = testsupport::AlphaBytes(*doc.m_source);
    CMsrData look;
    look.m_color = 0x00000000u;
    doc.SetMarginsAndColor(look, nullptr);
    const auto output = doc.GetOutput();
    EXPECT_EQ(testsupport::AlphaBytes(*doc.m_source), maskBefore);
    // Over a transparent edge colour the output is the masked picture itself.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            const std::uint32_t masked = *doc.m_source->m_bitmap->GetPixel(x, y);
            // Source pixels with alpha 0 still carry their colour, while the output has plain 0
            // there; the remaining pixels must match exactly.
            ASSERT_EQ(*output->GetPixel(x, y), masked >> 24 == 0 ? 0u : masked);
        }
    }
}

TEST(CMistrandDoc, WidthUndoRebuildsTheMaskAndGivesTheFirstOutputAgain) {
    CMistrandDoc doc;
    Install(doc, 80, 60);
    // Copies the values instead of keeping the bitmap, because the document may compose the next
    // output in the same memory. The seeded width is 6, a tenth of 60, so the step below makes it
    // 7. Going back to 6 must leave no trace of the wider mask in the alpha bytes, or the first
    // output would not return.
    const auto first = testsupport::Pixels(*doc.GetOutput());
    doc.SetEdgeWidth(doc.m_history->Current()->m_width + 1, nullptr);
    const auto wider = testsupport::Pixels(*doc.GetOutput());
    EXPECT_NE(wider, first);
    EXPECT_EQ(doc.m_maskSettings->m_width, 7);
    doc.Undo();
    EXPECT_EQ(testsupport::Pixels(*doc.GetOutput()), first);
    EXPECT_EQ(doc.m_maskSettings->m_width, 6);
}

TEST(CMistrandDoc, MarginsPlaceThePictureOnTheEdgeColour) {
    CMistrandDoc doc;
    doc.SetSourcePicture(Holder(100, 50));
    CMsrData look;
    look.m_left = 10;
    look.m_top = 20;
    look.m_right = 30;
    look.m_bottom = 40;
    look.m_color = 0xFF204060u;
    doc.SetMarginsAndColor(look, nullptr);
    // Without a band the picture is opaque up to its border, so the pixels on both sides of it can
    // be compared exactly.
    doc.SetEdgeWidth(0, nullptr);
    EXPECT_EQ(doc.GetOutputSize(), std::make_pair(140, 110));
    const auto output = doc.GetOutput();
    ASSERT_EQ(output->Width(), 140);
    ASSERT_EQ(output->Height(), 110);
    EXPECT_EQ(*output->GetPixel(9, 20), 0xFF204060u);
    EXPECT_EQ(*output->GetPixel(10, 19), 0xFF204060u);
    EXPECT_EQ(*output->GetPixel(10, 20), testsupport::PatternPixel(0, 0) | 0xFF000000u);
    // The picture's last pixel lands at 10 + 99 and 20 + 49; one step to the right, at x = 110,
    // the margin begins.
    EXPECT_EQ(*output->GetPixel(109, 69), testsupport::PatternPixel(99, 49) | 0xFF000000u);
    EXPECT_EQ(*output->GetPixel(110, 69), 0xFF204060u);
}

TEST(CMistrandDoc, NegativeMarginsCutThePicture) {
    CMistrandDoc doc;
    doc.SetSourcePicture(Holder(20, 10));
    CMsrData look;
    look.m_left = -5;
    look.m_top = -2;
    doc.SetMarginsAndColor(look, nullptr);
    doc.SetEdgeWidth(0, nullptr);
    const auto output = doc.GetOutput();
    ASSERT_EQ(output->Width(), 15);
    // The canvas is 20 - 5 = 15 wide, and its first pixel shows the picture's pixel (5, 2), since
    // five columns and two rows are cut off.
    EXPECT_EQ(*output->GetPixel(0, 0), testsupport::PatternPixel(5, 2) | 0xFF000000u);
}

TEST(CMistrandDoc, MarginsThatLeaveNoCanvasGiveAnUnusableOutput) {
    struct Case {
        int left, top, right, bottom;
    };
    // The first two cases bring one side to exactly 0: 60 - 60 in width, 40 - 20 - 20 in height.
    // The next two would overflow an int when added up. In the last one each side alone fits an
    // int, but some 100,000 by 100,000 pixels is far too large an area.
    for (const Case c : {Case{-60, 0, 0, 0}, Case{0, -20, 0, -20}, Case{INT_MAX, 0, INT_MAX, 0},
                         Case{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, Case{100000, 100000, 0, 0}}) {
        CMistrandDoc doc;
        doc.SetSourcePicture(Holder(60, 40));
        CMsrData look;
        look.m_left = c.left;
        look.m_top = c.top;
        look.m_right = c.right;
        look.m_bottom = c.bottom;
        doc.SetMarginsAndColor(look, nullptr);
        EXPECT_EQ(doc.GetOutputState(), OutputState::Unusable) << c.left << "," << c.top;
        EXPECT_EQ(doc.GetOutput(), nullptr);
        // The second call meets whatever the first failure left behind and must fail in the same
        // way.
        EXPECT_EQ(doc.GetOutput(), nullptr);
        // The failure belongs to the settings, not to the document, so one step back has to bring
        // a working output again.
        doc.Undo(); // back to a usable canvas
        EXPECT_NE(doc.GetOutput(), nullptr);
    }
    CMistrandDoc doc;
    doc.SetSourcePicture(Holder(60, 40));
    CMsrData huge;
    huge.m_left = INT_MAX;
    huge.m_right = INT_MAX;
    doc.SetMarginsAndColor(huge, nullptr);
    // 60 + 2 * INT_MAX wrapped to 32 bits would be 58, which looks like a perfectly good width.
    EXPECT_EQ(doc.GetOutputSize().first, INT_MAX); // limited, never wrapped
}

// DeleteContents takes the history back to one entry and keeps the same picture. A new picture has
// to clear the output and both remembered settings as well, or a result made from the old picture
// could still count as current.
TEST(CMistrandDoc, NewPictureDropsTheCachesAndDeleteContentsOnlyTheHistory) {
    CMistrandDoc doc;
    Install(doc, 50, 50);
    doc.SetEdgeWidth(3, nullptr);
    doc.GetOutput();
    const auto source = doc.m_source;
    doc.DeleteContents();
    EXPECT_EQ(doc.m_history->Size(), 1);
    EXPECT_EQ(doc.m_source, source);
    Install(doc, 30, 20);
    EXPECT_EQ(doc.m_output, nullptr);
    EXPECT_EQ(doc.m_maskSettings, nullptr);
    EXPECT_EQ(doc.m_outputSettings, nullptr);
    EXPECT_NE(doc.GetOutput(), nullptr);
}

TEST(CMistrandDoc, ComposingMatchesClearThenDraw) {
    // The one-pass composition must give what clearing and drawing give, for opaque,
    // transparent and half-transparent edge colours.
    for (std::uint32_t color : {0xFFFFFFFFu, 0x00FFFFFFu, 0x80336699u, 0xFF000000u}) {
        CMistrandDoc doc;
        doc.SetSourcePicture(Holder(70, 50));
        doc.SetShape(1);
        CMsrData look;
        look.m_left = 7;
        look.m_top = -3;
        look.m_right = 2;
        look.m_bottom = 9;
        look.m_color = color;
        doc.SetMarginsAndColor(look, nullptr);
        const auto output = doc.GetOutput();
        auto expected = imaging::Bitmap::Create(output->Width(), output->Height(),
                                                imaging::PixelFormat::Argb32);
        imaging::Clear(*expected, color);
        // Drawn only after GetOutput, because until then the source's alpha does not hold the mask
        // for these settings. The offsets are the left and top margins, so the picture's first
        // three rows fall outside the canvas.
        imaging::DrawImage(*expected, *doc.m_source->m_bitmap, 7, -3);
        EXPECT_EQ(testsupport::Pixels(*output), testsupport::Pixels(*expected))
            << std::hex << color;
    }
}

} // namespace

namespace {

TEST(CMistrandDoc, AChangeComposesInTheLastOutputsMemoryWhenNobodyHoldsIt) {
    CMistrandDoc doc;
    Install(doc, 60, 40);
    // The pointer returned by GetOutput is gone at the end of this statement, which leaves the
    // document as the bitmap's only owner and free to compose into it again.
    const std::uint8_t* memory = doc.GetOutput()->Bits();
    EXPECT_TRUE(doc.IsOutputCurrent());
    doc.SetShape(1);
    // The change just makes the output out of date; its memory is rewritten when GetOutput is next
    // called.
    EXPECT_FALSE(doc.IsOutputCurrent());
    const auto ellipse = doc.GetOutput();
    EXPECT_EQ(ellipse->Bits(), memory);
    EXPECT_EQ(*ellipse->GetPixel(0, 0), 0xFFFFFFFFu);

    // Held by someone (a view still showing it), the output is left alone.
    doc.SetShape(0);
    const auto rectangle = doc.GetOutput();
    // The ellipse is still held here, so composing into its memory would change a picture in use.
    // The document has to take new memory, and the held corner stays white.
    EXPECT_NE(rectangle->Bits(), memory);
    EXPECT_EQ(*ellipse->GetPixel(0, 0), 0xFFFFFFFFu);
}

} // namespace
