/*
 * Runs EncodeCopy on one bitmap, with progress and cancelling tied in through a monitor.
 */
#include "document/CopyJob.h"

#include "document/JobMonitor.h"
#include "framework/DocumentTexts.h"

#include <utility>

namespace mistrand {

namespace {

constexpr const char* kCopyingText = QT_TRANSLATE_NOOP("Document", "画像をコピーしています...");

} // namespace

// The height is read from m_output because the parameter has been moved from by then; the output
// must not be null.
CopyJob::CopyJob(std::shared_ptr<const imaging::Bitmap> output, std::string tempPngPath,
                 bool opaque)
    : m_output(std::move(output)), m_tempPngPath(std::move(tempPngPath)), m_opaque(opaque),
      m_progress(DocumentText(kCopyingText), m_output->Height()) {}

void CopyJob::Run() {
    JobMonitor monitor(m_progress);
    m_copy = EncodeCopy(m_output, m_tempPngPath, m_opaque, &m_progress.Done(), &monitor);
    // A cancel that comes too late to stop the encoding leaves a copy, and the job does not count
    // as cancelled.
    m_cancelled = !m_copy && m_progress.IsCancelRequested();
}

} // namespace mistrand
