#include "engine/CUndoBuffer.h"

#include <gtest/gtest.h>

namespace {

CUndoBuffer Fresh() {
    CUndoBuffer history;
    history.Reset();
    return history;
}

TEST(CUndoBuffer, AfterResetNothingToUndoOrRedoAndModified) {
    CUndoBuffer history = Fresh();
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(history.CurrentIndex(), 0);
    EXPECT_EQ(history.SavedIndex(), -1);
    EXPECT_FALSE(history.CanUndo());
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.IsModified());
    ASSERT_NE(history.Current(), nullptr);
    EXPECT_EQ(*history.Current(), CMsrData());
}

TEST(CUndoBuffer, EmptyBufferHasNoCurrentSnapshot) {
    const CUndoBuffer history;
    EXPECT_EQ(history.Current(), nullptr);
    EXPECT_EQ(history.SavedIndex(), -1);
}

TEST(CUndoBuffer, PushCopiesTheCurrentSnapshotForEditing) {
    CUndoBuffer history = Fresh();
    const auto first = history.Current();
    auto second = history.Push();
    ASSERT_NE(second, first);
    EXPECT_EQ(*second, *first);
    second->m_width = 7; // the caller edits the history's own object
    EXPECT_EQ(history.Current()->m_width, 7);
    EXPECT_EQ(first->m_width, 20);
    EXPECT_EQ(history.Undo(), first);
    EXPECT_EQ(history.Redo()->m_width, 7);
}

TEST(CUndoBuffer, PushAfterUndoDiscardsTheRedoBranch) {
    CUndoBuffer history = Fresh();
    for (int i = 1; i <= 3; ++i) {
        history.Push()->m_width = i;
    }
    history.Undo();
    history.Undo();
    history.Push()->m_width = 99;
    EXPECT_EQ(history.Size(), 3);
    EXPECT_EQ(history.CurrentIndex(), 2);
    EXPECT_FALSE(history.CanRedo());
    EXPECT_TRUE(history.CanUndo());
    EXPECT_EQ(history.Undo()->m_width, 1);
}

TEST(CUndoBuffer, SavedPositionOnADiscardedBranchIsLostForGood) {
    CUndoBuffer history = Fresh();
    history.Push();
    history.Push();
    history.MarkSaved();
    EXPECT_EQ(history.SavedIndex(), 2);
    EXPECT_FALSE(history.IsModified());
    history.Undo();
    history.Undo();
    history.Push();
    EXPECT_EQ(history.SavedIndex(), -1);
    history.Undo();
    history.Redo();
    EXPECT_EQ(history.SavedIndex(), -1);
    EXPECT_TRUE(history.IsModified());
}

TEST(CUndoBuffer, PushBelowTheSavedPositionKeepsIt) {
    CUndoBuffer history = Fresh();
    history.MarkSaved();
    history.Push();
    EXPECT_EQ(history.SavedIndex(), 0);
    history.Undo();
    EXPECT_FALSE(history.IsModified());
}

TEST(CUndoBuffer, ModifiedFollowsTheSavedPosition) {
    CUndoBuffer history = Fresh();
    history.Push();
    history.MarkSaved(); // position 1
    history.Undo();
    EXPECT_TRUE(history.IsModified());
    history.Redo();
    EXPECT_FALSE(history.IsModified());
}

TEST(CUndoBuffer, UndoAtStartAndRedoAtEndChangeNothing) {
    CUndoBuffer history = Fresh();
    const auto only = history.Current();
    EXPECT_EQ(history.Undo(), only);
    EXPECT_EQ(history.Redo(), only);
    EXPECT_EQ(history.CurrentIndex(), 0);
    const auto last = history.Push();
    EXPECT_EQ(history.Redo(), last);
    EXPECT_EQ(history.CurrentIndex(), 1);
}

} // namespace
