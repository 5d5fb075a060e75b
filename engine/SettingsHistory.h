#pragma once

#include "engine/EffectSettings.h"

#include <cstdint>
#include <vector>

namespace mistrand {

// Undo/redo history of the effect settings: snapshots of EffectSettings, never pixels. It also
// remembers which snapshot matches the file last saved, which decides whether the document
// counts as modified. There is always a current snapshot.
class SettingsHistory {
public:
    SettingsHistory() { Reset(); }

    // Starts the history again with the one snapshot `first`; nothing saved yet.
    void Reset(const EffectSettings& first = {});

    const EffectSettings& Current() const { return m_entries[static_cast<std::size_t>(m_current)]; }
    // Drops the redo branch and appends `next` as the current snapshot.
    void Push(const EffectSettings& next);
    // Steps back or forward; at either end nothing changes.
    void Undo();
    void Redo();

    bool CanUndo() const { return m_current > 0; }
    bool CanRedo() const { return m_current < Size() - 1; }
    bool IsModified() const { return m_saved != m_current; }
    // Called after a successful save.
    void MarkSaved() { m_saved = m_current; }

    std::int32_t Size() const { return static_cast<std::int32_t>(m_entries.size()); }
    std::int32_t CurrentIndex() const { return m_current; }
    std::int32_t SavedIndex() const { return m_saved; }

private:
    std::vector<EffectSettings> m_entries;
    std::int32_t m_current = 0;
    std::int32_t m_saved = -1;
};

} // namespace mistrand
