#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace mistrand {

// Writes `bytes` to `path` so that the file there is either the old one or the complete
// new one: the bytes go to a new file in the same folder, which replaces the target only
// once everything was written and flushed. A failed write leaves the old file as it was.
// Where the file system allows, the new file has no name until it is complete, so a
// program stopped halfway (a signal, a kill) leaves nothing behind.
// When `path` is a symbolic link, the file it points to is replaced. The new file gets
// the old file's permissions, or the usual ones for a new file.
// When the write fails and `reason` is given, it receives the system's message for the
// step that failed ("No such file or directory", "Permission denied", "No space left on
// device", "Is a directory", ...); it is left alone on success.
bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes,
                        std::string* reason = nullptr);

// Writes the next bytes of the new file; false once a write has failed.
using FileBytesWriter = std::function<bool(std::span<const std::uint8_t>)>;
// The same with bytes made while they are written: `produce` hands them to its writer in
// order and answers whether it made them all. When it answers false the old file stays and
// the result is false with `reason` left alone (the producer knows why); a failed write
// gives the system's message as above.
bool WriteFileReplacing(const std::string& path,
                        const std::function<bool(const FileBytesWriter&)>& produce,
                        std::string* reason = nullptr);

} // namespace mistrand
