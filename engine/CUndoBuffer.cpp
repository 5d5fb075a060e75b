#include "engine/CUndoBuffer.h"

void CUndoBuffer::Reset() {
    m_entries.push_back(std::make_shared<CMsrData>());
    m_current = 0;
    m_saved = -1;
}

std::shared_ptr<CMsrData> CUndoBuffer::Current() const {
    if (m_current < 0 || m_current >= Size()) {
        return nullptr;
    }
    return m_entries[static_cast<std::size_t>(m_current)];
}

std::shared_ptr<CMsrData> CUndoBuffer::Push() {
    if (m_entries.empty()) {
        Reset(); // a history is always started with Reset; never push onto nothing
    }
    while (Size() > m_current + 1) {
        m_entries.pop_back();
    }
    if (m_saved > m_current) {
        m_saved = -1; // the saved state was on the branch just discarded
    }
    const std::shared_ptr<CMsrData> current = Current();
    m_entries.push_back(current->Copy());
    ++m_current;
    return Current();
}

std::shared_ptr<CMsrData> CUndoBuffer::Undo() {
    if (m_current > 0) {
        --m_current;
    }
    return Current();
}

std::shared_ptr<CMsrData> CUndoBuffer::Redo() {
    if (m_current < Size() - 1) {
        ++m_current;
    }
    return Current();
}
