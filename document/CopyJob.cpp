#include "document/CopyJob.h"

#include <utility>

namespace mistrand {

namespace {

constexpr const char* kCopyingText = "画像をコピーしています...";

} // namespace

CopyJob::CopyJob(std::shared_ptr<const imaging::Bitmap> output, std::string tempPngPath,
                 bool opaque)
    : m_output(std::move(output)), m_tempPngPath(std::move(tempPngPath)), m_opaque(opaque),
      m_progress(kCopyingText, m_output->Height()) {}

void CopyJob::Run() {
    m_copy = EncodeCopy(m_output, m_tempPngPath, m_opaque, &m_progress.Done());
}

} // namespace mistrand
