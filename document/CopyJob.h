#pragma once

#include "framework/JobProgress.h"
#include "imaging/Bitmap.h"
#include "io/PictureTransfer.h"

#include <memory>
#include <optional>
#include <string>

namespace mistrand {

// Encoding an output for the clipboard, as a job of its own: the PNG bytes the clipboard
// offers and the temporary file that file managers paste. It reads only the output it was
// given, so Run can go on another thread while the document is busy.
class CopyJob {
public:
    // An opaque output is encoded without alpha, as Save As writes it.
    CopyJob(std::shared_ptr<const imaging::Bitmap> output, std::string tempPngPath, bool opaque);
    CopyJob(const CopyJob&) = delete;
    CopyJob& operator=(const CopyJob&) = delete;

    // What the job does, in the user's words, and the rows it has encoded.
    JobProgress& Progress() { return m_progress; }
    // Encodes the output and writes the temporary file. On any thread; once.
    void Run();
    // The copy made, or nothing when it could not be encoded.
    std::optional<CopiedOutput> TakeCopy() { return std::move(m_copy); }
    // Whether it stopped on a cancel asked for through Progress, leaving no copy and the
    // temporary file as it was.
    bool Cancelled() const { return m_cancelled; }

private:
    std::shared_ptr<const imaging::Bitmap> m_output;
    std::string m_tempPngPath;
    bool m_opaque;
    JobProgress m_progress;
    std::optional<CopiedOutput> m_copy;
    bool m_cancelled = false;
};

} // namespace mistrand
