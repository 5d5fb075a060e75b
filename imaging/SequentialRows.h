#pragma once

#include "imaging/ColorProfile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mistrand::imaging {

// A decoder that hands out a picture's rows once each, from the top, as the file is read:
// for files whose rows come in order, so that the picture is never whole in memory.
class SequentialRows {
public:
    virtual ~SequentialRows() = default;
    // Reads the file up to its first row. False, with `reason`, for a file the whole
    // decode would refuse, and for one whose rows do not come in order (those are read
    // whole instead).
    virtual bool Start(std::string& reason) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Whether the file can hold transparency at all.
    virtual bool MayHaveAlpha() const = 0;
    virtual std::shared_ptr<const ColorProfile> Profile() const = 0;
    // Whether the rows are the picture as it is shown; false when the file asks for it to
    // be turned or mirrored, which needs the whole picture.
    virtual bool IsUpright() const { return true; }
    // The next row as straight BGRA, Width() x 4 bytes, the same bytes the whole decode
    // gives. False, with `reason`, when the file is damaged there or every row was read.
    virtual bool ReadRow(std::uint8_t* out, std::string& reason) = 0;
};

// What a reader's Start checks first: that it starts once, and on a file. Marks it started;
// false, with `reason`, when it had been or has no file.
inline bool StartOnce(bool& started, const void* file, std::string& reason) {
    if (started || file == nullptr) {
        reason = "the reader has no file to start on";
        return false;
    }
    started = true;
    return true;
}

} // namespace mistrand::imaging
