#pragma once

#include "engine/CMsrData.h"

#include <cstdint>
#include <memory>
#include <vector>

// Undo/redo history of the effect settings: snapshots of CMsrData, never pixels. It also
// remembers which snapshot matches the file last saved, which decides whether the document
// counts as modified.
class CUndoBuffer {
public:
    CUndoBuffer() = default;

    // Starts the history with one default snapshot; nothing saved yet.
    void Reset();

    // The current snapshot (the history's own object), or empty when there is none.
    std::shared_ptr<CMsrData> Current() const;
    // Drops the redo branch, appends a copy of the current snapshot and makes it current;
    // the caller then edits the returned snapshot in place.
    std::shared_ptr<CMsrData> Push();
    std::shared_ptr<CMsrData> Undo();
    std::shared_ptr<CMsrData> Redo();

    bool CanUndo() const { return m_current > 0; }
    bool CanRedo() const { return m_current < Size() - 1; }
    bool IsModified() const { return m_saved != m_current; }
    // Called after a successful save.
    void MarkSaved() { m_saved = m_current; }

    std::int32_t Size() const { return static_cast<std::int32_t>(m_entries.size()); }
    std::int32_t CurrentIndex() const { return m_current; }
    std::int32_t SavedIndex() const { return m_saved; }

private:
    std::vector<std::shared_ptr<CMsrData>> m_entries;
    std::int32_t m_current = 0;
    std::int32_t m_saved = -1;
};
