/*
 * Drives CUndoBuffer through its public calls and checks a list of settings snapshots with two
 * positions, the current one and the saved one. Push adds after the current position and drops
 * whatever lay beyond it, Undo and Redo move the current position, and MarkSaved records it. The
 * buffer counts as modified whenever the two positions differ.
 */
#include "engine/CUndoBuffer.h"

#include <gtest/gtest.h>

using namespace mistrand;

namespace {

CMsrData WithWidth(std::int32_t width) {
    CMsrData settings;
    settings.m_width = width;
    return settings;
}

TEST(CUndoBuffer, StartsWithOneUnsavedSnapshot) {
    const CUndoBuffer history;
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(history.CurrentIndex(), 0);
    // -1 means that no position is saved. It can't equal a current index, so a new buffer counts
    // as modified.
    EXPECT_EQ(history.SavedIndex(), -1);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.IsModified());
    EXPECT_EQ(history.Current(), CMsrData());
}

TEST(CUndoBuffer, ResetStartsAgainFromTheGivenSnapshot) {
    CUndoBuffer history;
    history.Push(WithWidth(1));
    history.MarkSaved();
    history.Reset(WithWidth(9));
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(history.Current(), WithWidth(9));
    EXPECT_EQ(history.SavedIndex(), -1);
}

TEST(CUndoBuffer, UndoAndRedoWalkThePushedSnapshots) {
    CUndoBuffer history;
    history.Push(WithWidth(7));
    EXPECT_EQ(history.Current(), WithWidth(7));
    history.Undo();
    EXPECT_EQ(history.Current(), CMsrData());
    history.Redo();
    EXPECT_EQ(history.Current(), WithWidth(7));
}

TEST(CUndoBuffer, PushAfterUndoDiscardsTheRedoBranch) {
    CUndoBuffer history;
    for (int i = 1; i <= 3; ++i) {
        history.Push(WithWidth(i));
    }
    history.Undo();
    history.Undo();
    // The two undos lead from index 3 to 1, so this push drops widths 2 and 3 and lands at index
    // 2. The default, 1 and 99 remain.
    history.Push(WithWidth(99));
    EXPECT_EQ(history.Size(), 3);
    EXPECT_EQ(history.CurrentIndex(), 2);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.CanUndo());
    history.Undo();
    EXPECT_EQ(history.Current().m_width, 1);
}

TEST(CUndoBuffer, SavedPositionOnADiscardedBranchIsLostForGood) {
    CUndoBuffer history;
    history.Push(WithWidth(1));
    history.Push(WithWidth(2));
    history.MarkSaved();
    EXPECT_EQ(history.SavedIndex(), 2);
    EXPECT_FALSE(history.IsModified());
    history.Undo();
    history.Undo();
    // Index 2 is saved and the current index is 0, so the push removes the saved snapshot. Its
    // position must be forgotten, or different settings pushed to index 2 later would look saved.
    history.Push(WithWidth(3));
    EXPECT_EQ(history.SavedIndex(), -1);
    history.Undo();
    history.Redo();
    EXPECT_EQ(history.SavedIndex(), -1);
    EXPECT_TRUE(history.IsModified());
}

TEST(CUndoBuffer, PushBelowTheSavedPositionKeepsIt) {
    CUndoBuffer history;
    history.MarkSaved();
    // The push drops entries above index 0, and the saved snapshot is at 0 itself, so its position
    // survives.
    history.Push(WithWidth(1));
    EXPECT_EQ(history.SavedIndex(), 0);
    history.Undo();
    EXPECT_FALSE(history.IsModified());
}

TEST(CUndoBuffer, ModifiedFollowsTheSavedPosition) {
    CUndoBuffer history;
    history.Push(WithWidth(1));
    history.MarkSaved(); // position 1
    history.Undo();
    EXPECT_TRUE(history.IsModified());
    history.Redo();
    EXPECT_FALSE(history.IsModified());
}

TEST(CUndoBuffer, UndoAtStartAndRedoAtEndChangeNothing) {
    CUndoBuffer history;
    // With a single snapshot there is nothing to step back to, so the index stays at 0 instead of
    // becoming -1.
    history.Undo();
    EXPECT_EQ(history.CurrentIndex(), 0);
    history.Push(WithWidth(5));
    history.Redo();
    EXPECT_EQ(history.CurrentIndex(), 1);
    EXPECT_EQ(history.Current(), WithWidth(5));
}

} // namespace
