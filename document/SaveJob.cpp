#include "document/SaveJob.h"

#include "document/JobMonitor.h"
#include "framework/DocumentTexts.h"
#include "io/SafeFile.h"

#include <span>
#include <utility>

namespace mistrand {

namespace {

constexpr const char* kSavingText = QT_TRANSLATE_NOOP("Document", "画像を保存しています...");

} // namespace

SaveJob::SaveJob(std::unique_ptr<imaging::RowSource> rows, std::string path, std::string mimeType,
                 imaging::EncodeOptions options)
    : m_rows(std::move(rows)), m_path(std::move(path)), m_mimeType(std::move(mimeType)),
      m_options(options), m_progress(DocumentText(kSavingText), m_rows->Height()) {}

void SaveJob::Run() {
    const imaging::CountedRows counted(*m_rows, m_progress.Done());
    JobMonitor monitor(m_progress);
    imaging::EncodeOptions options = m_options;
    options.monitor = &monitor;
    // The file is written as the encoder makes it. A write that fails gives the system's
    // reason; an encoder that fails by itself, its own. A cancel that comes after the last
    // byte still keeps the file from taking its name.
    m_written = WriteFileReplacing(
        m_path,
        [&](const FileBytesWriter& write) {
            bool writeFailed = false;
            const bool encoded = imaging::EncodeToWriter(
                counted, m_mimeType,
                [&](std::span<const std::uint8_t> bytes) {
                    writeFailed = !write(bytes);
                    return !writeFailed;
                },
                options);
            m_cancelled = m_progress.IsCancelRequested();
            m_encodingFailed = !encoded && !writeFailed && !m_cancelled;
            return encoded && !m_cancelled;
        },
        m_reason);
    m_cancelled = m_cancelled && !m_written;
}

} // namespace mistrand
