/*
 * Drives a Document through its public calls and checks its settings, its undo history, its
 * signals and the pixels it composes. A test brings in a patterned picture, changes settings, then
 * asks for the output, and that request is what composes and caches it. Composing also has side
 * effects the tests lean on: it writes the edge mask into the alpha of the source bitmap and
 * records the settings that seed the next picture. For this reason some tests call GetOutput and
 * ignore its result, and its place among the other calls matters.
 */
#include "document/Document.h"
#include "engine/EdgeMask.h"
#include "imaging/Drawing.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

using namespace mistrand;

namespace {

using testsupport::MakeArgb;

std::shared_ptr<SourcePicture> Holder(int width, int height) {
    return testsupport::MakePatternHolder(width, height);
}

// Brings in a picture as a paste does, dropping the unsaved changes of the one before.
void Install(Document& doc, int width, int height) {
    // An unsaved picture makes the document ask before it is replaced, so a No is scripted to let
    // a second Install in the same test go through. The document's own prompts are put back before
    // returning, because it holds only a pointer to this local object. It also keeps the counters
    // of a test's own ScriptedPrompts free of what happens here.
    testsupport::ScriptedPrompts discard;
    discard.answers = {MessageAnswer::No};
    UserPrompts& prompts = doc.Prompts();
    doc.SetPrompts(&discard);
    EXPECT_TRUE(doc.TakeAcquiredPicture(Holder(width, height)));
    doc.SetPrompts(&prompts);
}

// The same margins on all four sides.
Margins Around(std::int32_t m) {
    return {m, m, m, m};
}

// Counts the signals of a document.
struct Signals {
    // The lambdas capture this and the connections have no context object, so they last as long as
    // the document. A Signals must therefore stay where it was built, since a copy would count
    // nothing, and the document must not signal after it is gone. Only signals raised after
    // construction are counted, so building it after Install leaves out those of the new picture.
    explicit Signals(Document& doc) {
        QObject::connect(&doc, &DocumentBase::ContentsReplaced, [this] { ++replaced; });
        QObject::connect(&doc, &DocumentBase::Changed, [this] { ++changes; });
        QObject::connect(&doc, &DocumentBase::TitleChanged, [this] { ++titles; });
    }
    int replaced = 0;
    int changes = 0;
    int titles = 0;
};

TEST(Document, WithoutAPictureTheCommandsDoNothingAndThereIsNoOutput) {
    testsupport::ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    // This dialog answers true, so the absence of a change below comes from the missing picture
    // and not from a cancelled choice.
    doc.SetEdgeColorDialog([](EffectSettings&) { return true; });
    Signals seen(doc);
    doc.SetShape(Shape::Ellipse);
    doc.SetEdgeWidth(3);
    doc.SetMarginsAndColor({1, 1, 1, 1}, 0);
    doc.OnEdgeColor();
    doc.Undo();
    doc.Redo();
    EXPECT_FALSE(doc.SaveOutputAs());
    EXPECT_FALSE(doc.PrepareCopy("/nonexistent/x.png"));
    EXPECT_EQ(doc.History().Size(), 1);
    EXPECT_EQ(seen.changes, 0);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_TRUE(prompts.saveRequests.empty());
    EXPECT_EQ(doc.GetOutput(), nullptr);
    EXPECT_EQ(doc.GetOutputSize(), std::make_pair(0, 0));
    EXPECT_EQ(doc.GetOutputState(), OutputState::NoSource);
}

// The default width is a tenth of the shorter side: 480 gives 48. The other settings keep the
// defaults of EffectSettings.
TEST(Document, FirstPictureGetsTenPercentWidthAndIsModified) {
    Document doc;
    Install(doc, 640, 480);
    EffectSettings expected;
    expected.width = 48;
    EXPECT_EQ(doc.CurrentSettings(), expected);
    EXPECT_TRUE(doc.IsModified());
}

TEST(Document, NextPictureFollowsTheLastComposedSettings) {
    Document doc;
    Install(doc, 300, 200);
    doc.SetShape(Shape::Ellipse);
    doc.SetEdgeWidth(30); // 15 % of the shorter side
    doc.SetMarginsAndColor({3, 4, 5, 6}, 0x80123456u);
    ASSERT_NE(doc.GetOutput(), nullptr); // composing is what records the settings
    Install(doc, 1000, 800);
    // The width carries over as a share of the shorter side, 30 / 200 * 800 = 120, while shape,
    // margins and colour are taken over unchanged. The history starts again with the seeded
    // settings as its single entry.
    const EffectSettings seeded = doc.CurrentSettings();
    EXPECT_EQ(seeded.width, 120);
    EXPECT_EQ(seeded.shape, Shape::Ellipse);
    EXPECT_EQ(seeded.margins, (Margins{3, 4, 5, 6}));
    EXPECT_EQ(seeded.color, 0x80123456u);
    EXPECT_EQ(doc.History().Size(), 1);
}

TEST(Document, SeededWidthIsClampedToTheNewPictureInsideItsMargins) {
    Document doc;
    Install(doc, 100, 90);
    doc.SetEdgeWidth(45); // half the shorter side
    doc.SetMarginsAndColor(Around(10), 0xFFFFFFFFu);
    // Called only for its side effect: without composing, the half-side width and the margins
    // would not be recorded for the next picture.
    doc.GetOutput();
    Install(doc, 50, 30);
    EXPECT_EQ(doc.CurrentSettings().width, 5); // 15, limited to (30 - 20) / 2
    EXPECT_EQ(doc.CurrentSettings().margins.left, 10);
}

TEST(Document, OnlyComposedSettingsSeedTheNextPicture) {
    Document doc;
    Install(doc, 200, 100);
    doc.SetEdgeWidth(40); // 40 % of the shorter side, never composed
    Install(doc, 300, 300);
    EXPECT_EQ(doc.CurrentSettings().width, 30); // still the first 10 %
    doc.SetEdgeWidth(120);
    // Composing records 120 / 300 = 40 %, so the next picture with a shorter side of 100 starts at
    // 40. The 40 % set on the first picture was replaced before any output was asked for and left
    // no trace.
    doc.GetOutput();
    Install(doc, 200, 100);
    EXPECT_EQ(doc.CurrentSettings().width, 40);
}

TEST(Document, SeededWidthRoundsHalvesAwayFromZero) {
    Document doc;
    Install(doc, 80, 100);
    doc.SetEdgeWidth(10); // an eighth of the shorter side
    doc.GetOutput();
    // An eighth is exact in binary, so the product is exactly 7.5 and the result depends on the
    // rounding alone; truncating would give 7.
    Install(doc, 60, 100); // 60 / 8 = 7.5
    EXPECT_EQ(doc.CurrentSettings().width, 8);
}

TEST(Document, ChoosingTheCurrentShapePushesNothing) {
    Document doc;
    Install(doc, 40, 30);
    testsupport::ScriptedPrompts prompts;
    doc.SetPrompts(&prompts);
    testsupport::TempDir dir;
    prompts.paths.push_back((dir.Path() / "saved.png").string());
    // Saving clears the modified mark that Install leaves set. Without this step the test could
    // not see whether choosing the same shape marks the document again.
    ASSERT_TRUE(doc.SaveOutputAs());
    ASSERT_FALSE(doc.IsModified());
    doc.SetShape(Shape::Rectangle);
    EXPECT_EQ(doc.History().Size(), 1);
    EXPECT_FALSE(doc.IsModified());
    doc.SetShape(Shape::Ellipse);
    EXPECT_EQ(doc.History().Size(), 2);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.CurrentSettings().shape, Shape::Ellipse);
}

TEST(Document, UndoAndRedoWalkTheHistoryAndDoNothingAtItsEnds) {
    Document doc;
    Install(doc, 40, 30);
    Signals seen(doc);
    doc.Undo(); // nothing to undo: no change, no signal
    EXPECT_EQ(doc.History().CurrentIndex(), 0);
    EXPECT_EQ(seen.changes, 0);
    doc.SetEdgeWidth(7);
    doc.Undo();
    EXPECT_EQ(doc.CurrentSettings().width, 3); // 10 % of 30
    EXPECT_TRUE(doc.History().CanRedo());
    doc.Redo();
    EXPECT_EQ(doc.CurrentSettings().width, 7);
    doc.Redo();
    EXPECT_EQ(doc.History().CurrentIndex(), 1);
    // One change each for the new width, the undo and the redo that succeeded; the calls at either
    // end of the history add none.
    EXPECT_EQ(seen.changes, 3);
}

TEST(Document, KeepingTheOwnAlphaIsOneHistoryStepThatUndoAndRedoWalk) {
    Document doc;
    Install(doc, 40, 30); // the pattern's own alpha is 128 everywhere
    // With a fully transparent edge colour the output shows the picture's alpha unblended. The
    // centre lies well inside the edge, so its alpha is 255 from the mask alone and 128 once the
    // picture's own alpha is kept.
    doc.SetMarginsAndColor({}, 0x00000000u);
    const std::uint32_t maskedCentre = *doc.GetOutput()->GetPixel(20, 15);
    EXPECT_EQ(maskedCentre >> 24, 255u);
    const int steps = doc.History().Size();
    doc.SetKeepAlpha(false); // already off: nothing
    EXPECT_EQ(doc.History().Size(), steps);
    doc.SetKeepAlpha(true);
    EXPECT_EQ(doc.History().Size(), steps + 1);
    EXPECT_EQ(*doc.GetOutput()->GetPixel(20, 15) >> 24, 128u);
    doc.Undo();
    EXPECT_FALSE(doc.CurrentSettings().keepAlpha);
    EXPECT_EQ(*doc.GetOutput()->GetPixel(20, 15), maskedCentre);
    doc.Redo();
    EXPECT_TRUE(doc.CurrentSettings().keepAlpha);
    EXPECT_EQ(*doc.GetOutput()->GetPixel(20, 15) >> 24, 128u);
}

TEST(Document, ChangesAreSignalledToTheViewsAndTheCaption) {
    Document doc;
    Signals seen(doc);
    Install(doc, 40, 30);
    EXPECT_EQ(seen.replaced, 1); // a new picture: the views start over
    // Install may raise the title signal more than once, so the test compares against this
    // baseline instead of a fixed count.
    const int titles = seen.titles;
    doc.SetEdgeWidth(9);
    EXPECT_EQ(seen.changes, 1);
    EXPECT_EQ(seen.titles, titles + 1); // the modified mark may have changed
    doc.Undo();
    EXPECT_EQ(seen.changes, 2);
    EXPECT_EQ(seen.replaced, 1);
}

TEST(Document, OutputIsCachedUntilASettingChanges) {
    testsupport::ScriptedPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    Install(doc, 60, 40);
    const auto first = doc.GetOutput();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(prompts.waitShown, 1);
    EXPECT_EQ(doc.GetOutput(), first);
    EXPECT_EQ(prompts.waitShown, 1); // no wait cursor on a cache hit
    // Back at zero, which shows that each wait begun while composing was also ended.
    EXPECT_EQ(prompts.waitDepth, 0);
    doc.SetShape(Shape::Ellipse);
    const auto ellipse = doc.GetOutput();
    // The handle in first is still alive here, so the new output cannot be composed in its memory
    // and the two must differ.
    EXPECT_NE(ellipse, first);
    EXPECT_EQ(*ellipse->GetPixel(0, 0), 0xFFFFFFFFu); // corner outside the ellipse: white
}

TEST(Document, ColourChangeRecomposesWithoutTouchingTheMask) {
    Document doc;
    Install(doc, 60, 40);
    // The first composition writes the mask into the source's alpha; it has to run before the
    // alpha bytes are taken for comparison.
    doc.GetOutput();
    const auto maskBefore = testsupport::AlphaBytes(*doc.Source());
    doc.SetMarginsAndColor({}, 0x00000000u);
    const auto output = doc.GetOutput();
    EXPECT_EQ(testsupport::AlphaBytes(*doc.Source()), maskBefore);
    // Over a transparent edge colour the output is the masked picture itself.
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            const std::uint32_t masked = *doc.Source()->GetBitmap()->GetPixel(x, y);
            // Blending a pixel of alpha 0 over a transparent colour leaves no colour bits, so such
            // pixels are compared with 0 instead of with the source value.
            ASSERT_EQ(*output->GetPixel(x, y), masked >> 24 == 0 ? 0u : masked);
        }
    }
}

TEST(Document, WidthUndoRebuildsTheMaskAndGivesTheFirstOutputAgain) {
    Document doc;
    Install(doc, 80, 60);
    const auto first = testsupport::Pixels(*doc.GetOutput());
    doc.SetEdgeWidth(doc.CurrentSettings().width + 1);
    const auto wider = testsupport::Pixels(*doc.GetOutput());
    EXPECT_NE(wider, first);
    // The source bitmap holds only one mask at a time, so going back to the old width means
    // computing it afresh. Getting identical pixels shows that no trace of the wider edge stays
    // behind.
    doc.Undo();
    EXPECT_EQ(testsupport::Pixels(*doc.GetOutput()), first);
}

TEST(Document, MarginsPlaceThePictureOnTheEdgeColour) {
    Document doc;
    doc.SetSourcePicture(Holder(100, 50));
    doc.SetMarginsAndColor({10, 20, 30, 40}, 0xFF204060u);
    // Width 0 leaves the mask opaque up to the border, so picture pixels arrive unblended with
    // alpha 255; this is why the pattern is compared with its alpha bits set.
    doc.SetEdgeWidth(0);
    // Margins run left, top, right, bottom: 100 + 10 + 30 = 140 and 50 + 20 + 40 = 110. The
    // picture covers x 10 to 109 and y 20 to 69, and the pixels checked below sit on both sides of
    // that border.
    EXPECT_EQ(doc.GetOutputSize(), std::make_pair(140, 110));
    const auto output = doc.GetOutput();
    ASSERT_EQ(output->Width(), 140);
    ASSERT_EQ(output->Height(), 110);
    EXPECT_EQ(*output->GetPixel(9, 20), 0xFF204060u);
    EXPECT_EQ(*output->GetPixel(10, 19), 0xFF204060u);
    EXPECT_EQ(*output->GetPixel(10, 20), testsupport::PatternPixel(0, 0) | 0xFF000000u);
    EXPECT_EQ(*output->GetPixel(109, 69), testsupport::PatternPixel(99, 49) | 0xFF000000u);
    EXPECT_EQ(*output->GetPixel(110, 69), 0xFF204060u);
}

TEST(Document, NegativeMarginsCutThePicture) {
    Document doc;
    doc.SetSourcePicture(Holder(20, 10));
    // Five columns and two rows are cut away: the width becomes 20 - 5 = 15 and the first output
    // pixel is picture pixel (5, 2).
    doc.SetMarginsAndColor({-5, -2, 0, 0}, 0xFFFFFFFFu);
    doc.SetEdgeWidth(0);
    const auto output = doc.GetOutput();
    ASSERT_EQ(output->Width(), 15);
    EXPECT_EQ(*output->GetPixel(0, 0), testsupport::PatternPixel(5, 2) | 0xFF000000u);
}

TEST(Document, MarginsThatLeaveNoCanvasGiveAnUnusableOutput) {
    // The cases are a width of exactly 0, a height of exactly 0, a sum beyond the int range, sums
    // far below zero, and a canvas of 100060 by 100040 whose sides fit an int but whose pixel
    // count exceeds ten thousand million.
    for (const Margins c :
         {Margins{-60, 0, 0, 0}, Margins{0, -20, 0, -20}, Margins{INT_MAX, 0, INT_MAX, 0},
          Around(INT_MIN), Margins{100000, 100000, 0, 0}}) {
        Document doc;
        doc.SetSourcePicture(Holder(60, 40));
        doc.SetMarginsAndColor(c, 0xFFFFFFFFu);
        EXPECT_EQ(doc.GetOutputState(), OutputState::Unusable) << c.left << "," << c.top;
        EXPECT_EQ(doc.GetOutput(), nullptr);
        // Asked twice because a failed composition must not look like a valid cached output on the
        // second call.
        EXPECT_EQ(doc.GetOutput(), nullptr);
        doc.Undo(); // back to a usable canvas
        EXPECT_NE(doc.GetOutput(), nullptr);
    }
    Document doc;
    doc.SetSourcePicture(Holder(60, 40));
    doc.SetMarginsAndColor({INT_MAX, 0, INT_MAX, 0}, 0xFFFFFFFFu);
    // The true sum is 60 + 2 * 2147483647 = 4294967354. Wrapped to 32 bits it would be 58, a
    // believable width that would hide the overflow.
    EXPECT_EQ(doc.GetOutputSize().first, INT_MAX); // limited, never wrapped
}

TEST(Document, NewPictureDropsTheCachesAndDeleteContentsOnlyTheHistory) {
    Document doc;
    Install(doc, 50, 50);
    doc.SetEdgeWidth(3);
    doc.GetOutput();
    const SourcePicture* source = doc.Source();
    doc.DeleteContents();
    EXPECT_EQ(doc.History().Size(), 1);
    EXPECT_EQ(doc.Source(), source);
    Install(doc, 30, 20);
    EXPECT_FALSE(doc.IsOutputCurrent());
    const auto output = doc.GetOutput();
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->Width(), 30);
}

TEST(Document, ComposingMatchesClearThenDraw) {
    // The one-pass composition must give what clearing and drawing give, for opaque,
    // transparent and half-transparent edge colours.
    for (std::uint32_t color : {0xFFFFFFFFu, 0x00FFFFFFu, 0x80336699u, 0xFF000000u}) {
        Document doc;
        doc.SetSourcePicture(Holder(70, 50));
        doc.SetShape(Shape::Ellipse);
        doc.SetMarginsAndColor({7, -3, 2, 9}, color);
        // The output comes first because composing puts the mask into the source bitmap, and the
        // expected image below is drawn from that masked bitmap at the left and top margins, 7 and
        // -3.
        const auto output = doc.GetOutput();
        auto expected = imaging::Bitmap::Create(output->Width(), output->Height(),
                                                imaging::PixelFormat::Argb32);
        imaging::Clear(*expected, color);
        imaging::DrawImage(*expected, *doc.Source()->GetBitmap(), 7, -3);
        EXPECT_EQ(testsupport::Pixels(*output), testsupport::Pixels(*expected))
            << std::hex << color;
    }
}

} // namespace

namespace {

TEST(Document, AChangeComposesInTheLastOutputsMemoryWhenNobodyHoldsIt) {
    Document doc;
    Install(doc, 60, 40);
    // The temporary handle is gone at the end of this statement, leaving the document as the only
    // holder, which is the condition for reusing the memory. The raw pointer serves only for
    // comparing addresses.
    const std::uint8_t* memory = doc.GetOutput()->Bits();
    EXPECT_TRUE(doc.IsOutputCurrent());
    doc.SetShape(Shape::Ellipse);
    EXPECT_FALSE(doc.IsOutputCurrent());
    const auto ellipse = doc.GetOutput();
    EXPECT_EQ(ellipse->Bits(), memory);
    EXPECT_EQ(*ellipse->GetPixel(0, 0), 0xFFFFFFFFu);

    // Held by someone (a view still showing it), the output is left alone.
    doc.SetShape(Shape::Rectangle);
    // The variable ellipse still holds the previous output, so a new buffer is needed; composing
    // in place would turn its white corner into rectangle pixels.
    const auto rectangle = doc.GetOutput();
    EXPECT_NE(rectangle->Bits(), memory);
    EXPECT_EQ(*ellipse->GetPixel(0, 0), 0xFFFFFFFFu);
}

} // namespace
