#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

namespace mistrand {

// Writes `bytes` to `path` so that the file there is either the old one or the complete
// new one: the bytes go to a new file in the same folder, which replaces the target only
// once everything was written and flushed. A failed write leaves the old file as it was.
// Where the file system allows, the new file has no name until it is complete, so a
// program stopped halfway (a signal, a kill) leaves nothing behind. Elsewhere it gets a
// hidden name (".NAME.DIGITS.tmp") only when its first bytes are ready, and holds a lock on
// it until the rename; a program that ends by a signal caught with
// RemoveTemporariesOnSignals removes it, and the first write of a later run into that
// folder removes one that a kill or a power cut left (see there).
// When `path` is a symbolic link, the file it points to is replaced. The new file gets
// the old file's permissions, or the usual ones for a new file.
// When the write fails, `reason` receives the system's message for the
// step that failed ("No such file or directory", "Permission denied", "No space left on
// device", "Is a directory", "File too large", ...); it is left alone on success.
bool WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes,
                        std::string& reason);

// Writes the next bytes of the new file; false once a write has failed.
using FileBytesWriter = std::function<bool(std::span<const std::uint8_t>)>;
// The same with bytes made while they are written: `produce` hands them to its writer in
// order and answers whether it made them all. When it answers false the old file stays and
// the result is false with `reason` left alone (the producer knows why); a failed write
// gives the system's message as above.
bool WriteFileReplacing(const std::string& path,
                        const std::function<bool(const FileBytesWriter&)>& produce,
                        std::string& reason);

// Writes bytes at an offset of the new file, for a file made out of order; false once a
// write has failed. What no write reached reads as zeros.
using FileBytesWriterAt = std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>;
// The same as above with the bytes placed where `produce` says.
bool WriteFileReplacingAt(const std::string& path,
                          const std::function<bool(const FileBytesWriterAt&)>& produce,
                          std::string& reason);

// The first write into a folder in a process also removes the hidden temporaries that a
// killed writer left there: names of the form above whose file name has the extension of a
// picture the program writes (.png, .jpg, .jpeg, .bmp, .webp, .avif, in any case), regular
// files (never a link) of this user, which no running writer holds locked and which still
// are the file that was looked at. Anything else, and every temporary a running program is
// writing, is left alone.

// Catches `caught` (SIGINT, SIGTERM, SIGHUP) with a handler that removes the temporaries
// being written at that moment, waits for a finished file that is being put in place, and
// then ends the program by the same signal with its default action, so the exit status
// still says which signal ended it. A signal ignored from the start (nohup) stays ignored.
void RemoveTemporariesOnSignals(std::initializer_list<int> caught);

// What that handler does before the program ends, for a handler of one's own: removes
// the named temporaries being written and keeps any new one from being named, so that
// every write still going on waits for the end of the program. Async-signal-safe; only
// for a program that is about to end.
void RemoveTemporariesNow();

// A file that grows past the size limit (`ulimit -f`) makes the write fail with "File too
// large", which names the file as other write errors do, instead of ending the program by
// SIGXFSZ. The signal is caught, not ignored, so programs started from this one keep the
// usual behaviour.
void ReportFileSizeLimitAsWriteError();

} // namespace mistrand
