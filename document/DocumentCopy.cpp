// Pictures through the clipboard and drops: Copy's output, and the picture a paste or a
// drop brings.

#include "document/CopyJob.h"
#include "document/Document.h"
#include "framework/UserPrompts.h"
#include "io/PictureFiles.h"

namespace mistrand {

std::optional<CopiedOutput> Document::PrepareCopy(const std::string& tempPngPath, bool* cancelled) {
    if (cancelled != nullptr) {
        *cancelled = false;
    }
    if (!HasSource()) {
        return std::nullopt;
    }
    if (m_lastCopy && m_lastCopyVersion == m_outputVersion) {
        RefreshTempPng(*m_lastCopy, tempPngPath);
        return m_lastCopy;
    }
    // The bytes of an earlier output go before the new ones are made.
    m_lastCopy.reset();
    std::shared_ptr<const imaging::Bitmap> output;
    bool opaque = false;
    {
        const WaitCursor wait(Prompts());
        opaque = IsOutputOpaque();
        output = GetOutput();
    }
    if (output == nullptr) {
        return std::nullopt;
    }
    // The encoding runs as a job, as a save's does; it reads only the output it was given.
    CopyJob job(std::move(output), tempPngPath, opaque);
    RunJob([&job] { job.Run(); }, job.Progress());
    if (job.Cancelled()) {
        if (cancelled != nullptr) {
            *cancelled = true;
        }
        return std::nullopt;
    }
    m_lastCopy = job.TakeCopy();
    m_lastCopyVersion = m_outputVersion;
    return m_lastCopy;
}

AcquiredPicture Document::ReadPicture(const QMimeData& data, const ImageFormReader& imageForm,
                                      std::string& reason) const {
    // A large photo takes a moment to decode.
    const WaitCursor wait(Prompts());
    AcquiredPicture picture;
    auto holder = std::make_shared<SourcePicture>();
    const auto take = [&holder](std::unique_ptr<imaging::Bitmap> decoded) {
        return holder->TakeArgb(std::move(decoded));
    };
    // With a preview to cover, a large JPEG shows from its reduced decode first.
    PictureBytesTaker takeBytes;
    if (m_cover.first > 0 && m_cover.second > 0) {
        takeBytes = [this, &picture](std::span<const std::uint8_t> bytes, bool turnUpright) {
            std::optional<ReducedPicture> reduced =
                DecodeReducedUpright(bytes, m_cover.first, m_cover.second, turnUpright);
            if (!reduced) {
                return false;
            }
            picture.reduced = std::make_shared<ReducedPicture>(std::move(*reduced));
            picture.load = PictureLoad::StartWhole({bytes.begin(), bytes.end()}, turnUpright);
            return true;
        };
    }
    if (!AcquirePicture(data, take, reason, imageForm, takeBytes)) {
        return {};
    }
    if (picture.reduced == nullptr) {
        picture.holder = std::move(holder);
    }
    return picture;
}

} // namespace mistrand
