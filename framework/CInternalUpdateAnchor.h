#pragma once

#include <cstdint>

namespace mistrand {

// Raises a counter for its lifetime: a window's own writes into its controls are not taken
// for the user's. The handlers of those controls' change notifications do nothing while the
// counter is above 0.
class CInternalUpdateAnchor {
public:
    explicit CInternalUpdateAnchor(std::int32_t* counter) : m_counter(counter) { ++*m_counter; }
    ~CInternalUpdateAnchor() { --*m_counter; }
    CInternalUpdateAnchor(const CInternalUpdateAnchor&) = delete;
    CInternalUpdateAnchor& operator=(const CInternalUpdateAnchor&) = delete;

private:
    std::int32_t* m_counter;
};

} // namespace mistrand
