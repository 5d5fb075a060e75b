#include "imaging/RowSource.h"

#include <cstring>
#include <mutex>

namespace mistrand::imaging {

ReleasingRows::ReleasingRows(std::unique_ptr<RowSource> rows, std::function<void()> released)
    : m_width(rows->Width()), m_height(rows->Height()), m_hasAlpha(rows->HasAlpha()),
      m_profile(rows->Profile()), m_rows(std::move(rows)), m_released(std::move(released)) {}

void ReleasingRows::ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const {
    // Reads come from several threads at once, side by side; the lock only keeps them
    // from meeting the release.
    const std::shared_lock lock(m_mutex);
    if (m_rows != nullptr) {
        m_rows->ReadRows(first, count, out, stride);
        return;
    }
    for (int y = 0; y < count; ++y) {
        std::memset(out + static_cast<std::size_t>(y) * stride, 0,
                    static_cast<std::size_t>(m_width) * 4);
    }
}

void ReleasingRows::ReleaseBefore(int row) const {
    std::function<void()> released;
    {
        const std::lock_guard lock(m_mutex);
        if (m_rows == nullptr) {
            return;
        }
        if (row < m_height) {
            m_rows->ReleaseBefore(row);
            return;
        }
        // The source first: it reads the memory that `released` lets go.
        m_rows.reset();
        released = std::move(m_released);
    }
    if (released) {
        released();
    }
}

bool ReleasingRows::Released() const {
    const std::shared_lock lock(m_mutex);
    return m_rows == nullptr;
}

} // namespace mistrand::imaging
