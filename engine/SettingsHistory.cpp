/*
 * Keeps settings in a list with a current position that undo and redo move.
 */
#include "engine/SettingsHistory.h"

namespace mistrand {

void SettingsHistory::Reset(const EffectSettings& first) {
    m_entries.assign(1, first);
    m_current = 0;
    // -1 matches no entry: nothing is saved yet.
    m_saved = -1;
}

void SettingsHistory::Push(const EffectSettings& next) {
    // Drops the redo entries: with four and position 1, two stay.
    m_entries.resize(static_cast<std::size_t>(m_current) + 1);
    if (m_saved > m_current) {
        m_saved = -1; // the saved state was on the branch just discarded
    }
    m_entries.push_back(next);
    ++m_current;
}

void SettingsHistory::Undo() {
    if (CanUndo()) {
        --m_current;
    }
}

void SettingsHistory::Redo() {
    if (CanRedo()) {
        ++m_current;
    }
}

} // namespace mistrand
