#pragma once

#include <cstdint>
#include <span>
#include <string>

// Writes `bytes` to `path` so that the file there is either the old one or the complete
// new one: the bytes go to a new file in the same folder, which replaces the target only
// once everything was written and flushed. A failed write leaves the old file as it was.
// When `path` is a symbolic link, the file it points to is replaced. The new file gets
// the old file's permissions, or the usual ones for a new file.
// When the write fails and `reason` is given, it receives the system's message for the
// step that failed ("No such file or directory", "Permission denied", "No space left on
// device", "Is a directory", ...); it is left alone on success.
bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes,
                        std::string* reason = nullptr);
