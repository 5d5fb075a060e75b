/*
 * Checks an undo history that keeps a row of settings snapshots, a current position and a saved
 * position. Push puts a snapshot after the current one and moves onto it, Undo and Redo move by
 * one, and MarkSaved makes the current position the saved one. The history counts as modified
 * while the two positions differ, and -1 means that no position is saved.
 */
#include "engine/SettingsHistory.h"

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

// Sets the width and leaves the rest at its defaults, so one number tells the snapshots of a test
// apart.
EffectSettings WithWidth(std::int32_t width) {
    EffectSettings settings;
    settings.width = width;
    return settings;
}

TEST(SettingsHistory, StartsWithOneUnsavedSnapshot) {
    const SettingsHistory history;
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(history.CurrentIndex(), 0);
    EXPECT_EQ(history.SavedIndex(), -1);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.IsModified());
    EXPECT_EQ(history.Current(), EffectSettings());
}

TEST(SettingsHistory, ResetStartsAgainFromTheGivenSnapshot) {
    SettingsHistory history;
    history.Push(WithWidth(1));
    history.MarkSaved();
    history.Reset(WithWidth(9));
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(history.Current(), WithWidth(9));
    EXPECT_EQ(history.SavedIndex(), -1);
}

TEST(SettingsHistory, UndoAndRedoWalkThePushedSnapshots) {
    SettingsHistory history;
    history.Push(WithWidth(7));
    EXPECT_EQ(history.Current(), WithWidth(7));
    history.Undo();
    EXPECT_EQ(history.Current(), EffectSettings());
    history.Redo();
    EXPECT_EQ(history.Current(), WithWidth(7));
}

TEST(SettingsHistory, PushAfterUndoDiscardsTheRedoBranch) {
    SettingsHistory history;
    for (int i = 1; i <= 3; ++i) {
        history.Push(WithWidth(i));
    }
    history.Undo();
    history.Undo();
    // Widths 1 to 3 sit at positions 1 to 3 and two undos lead back to position 1, so this push
    // drops widths 2 and 3 and lands at position 2.
    history.Push(WithWidth(99));
    EXPECT_EQ(history.Size(), 3);
    EXPECT_EQ(history.CurrentIndex(), 2);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.CanUndo());
    history.Undo();
    EXPECT_EQ(history.Current().width, 1);
}

TEST(SettingsHistory, SavedPositionOnADiscardedBranchIsLostForGood) {
    SettingsHistory history;
    history.Push(WithWidth(1));
    history.Push(WithWidth(2));
    history.MarkSaved();
    EXPECT_EQ(history.SavedIndex(), 2);
    EXPECT_FALSE(history.IsModified());
    history.Undo();
    history.Undo();
    // The push happens at position 0 and cuts off position 2, which was the saved one. The mark
    // must become -1, or a later snapshot reaching that position would pass for saved.
    history.Push(WithWidth(3));
    EXPECT_EQ(history.SavedIndex(), -1);
    history.Undo();
    history.Redo();
    EXPECT_EQ(history.SavedIndex(), -1);
    EXPECT_TRUE(history.IsModified());
}

TEST(SettingsHistory, PushBelowTheSavedPositionKeepsIt) {
    SettingsHistory history;
    history.MarkSaved();
    history.Push(WithWidth(1));
    EXPECT_EQ(history.SavedIndex(), 0);
    history.Undo();
    EXPECT_FALSE(history.IsModified());
}

TEST(SettingsHistory, ModifiedFollowsTheSavedPosition) {
    SettingsHistory history;
    history.Push(WithWidth(1));
    history.MarkSaved(); // position 1
    history.Undo();
    EXPECT_TRUE(history.IsModified());
    history.Redo();
    EXPECT_FALSE(history.IsModified());
}

TEST(SettingsHistory, UndoAtStartAndRedoAtEndChangeNothing) {
    SettingsHistory history;
    history.Undo();
    EXPECT_EQ(history.CurrentIndex(), 0);
    history.Push(WithWidth(5));
    history.Redo();
    EXPECT_EQ(history.CurrentIndex(), 1);
    EXPECT_EQ(history.Current(), WithWidth(5));
}

} // namespace
