#pragma once

#include "framework/JobProgress.h"
#include "imaging/Codec.h"
#include "imaging/RowSource.h"

#include <memory>
#include <string>

namespace mistrand {

// Writing an output into a file, as a job of its own. Everything it needs is handed over
// before it starts (the output's rows, the file's name and format, the encoder's options),
// so Run can go on another thread while the document is busy; what came of it is read once
// it has ended. The file is written under no name or a hidden one until it is whole, and
// takes the place of an earlier one only then.
class SaveJob {
public:
    SaveJob(std::unique_ptr<imaging::RowSource> rows, std::string path, std::string mimeType,
            imaging::EncodeOptions options);
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;

    // What the job does, in the user's words, and the rows it has handed to the encoder.
    JobProgress& Progress() { return m_progress; }
    // Encodes the rows into the file. On any thread; once.
    void Run();

    // Whether the whole file was written.
    bool Written() const { return m_written; }
    // Whether it stopped on a cancel asked for through Progress: then no file was written
    // and nothing of it is left.
    bool Cancelled() const { return m_cancelled; }
    // Whether it failed because the encoder did (rather than the writing): the encoder's
    // failure has no reason of the system's.
    bool EncodingFailed() const { return m_encodingFailed; }
    // The system's message for a write that failed.
    const std::string& Reason() const { return m_reason; }

private:
    std::unique_ptr<imaging::RowSource> m_rows;
    std::string m_path;
    std::string m_mimeType;
    imaging::EncodeOptions m_options;
    JobProgress m_progress;
    bool m_written = false;
    bool m_cancelled = false;
    bool m_encodingFailed = false;
    std::string m_reason;
};

} // namespace mistrand
