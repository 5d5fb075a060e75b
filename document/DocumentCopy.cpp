// Pictures through the clipboard and drops: Copy's output, and the picture a paste or a
// drop brings.

#include "document/CMistrandDoc.h"
#include "framework/IPrompts.h"

namespace mistrand {

std::optional<CCopiedOutput> CMistrandDoc::PrepareCopy(const std::string& tempPngPath) {
    if (!HasSource()) {
        return std::nullopt;
    }
    if (m_lastCopy && m_lastCopyVersion == m_outputVersion) {
        RefreshTempPng(*m_lastCopy, tempPngPath);
        return m_lastCopy;
    }
    // The bytes of an earlier output go before the new ones are made.
    m_lastCopy.reset();
    const CWaitCursor wait(Prompts());
    const bool opaque = IsOutputOpaque();
    m_lastCopy = EncodeCopy(GetOutput(), tempPngPath, opaque);
    m_lastCopyVersion = m_outputVersion;
    return m_lastCopy;
}

std::shared_ptr<CBitmapHolder> CMistrandDoc::ReadPicture(const QMimeData& data,
                                                         const ImageFormReader& imageForm,
                                                         std::string& reason) const {
    // A large photo takes a moment to decode.
    const CWaitCursor wait(Prompts());
    auto holder = std::make_shared<CBitmapHolder>();
    const auto take = [&holder](std::unique_ptr<imaging::Bitmap> picture) {
        return holder->TakeArgb(std::move(picture));
    };
    return AcquirePicture(data, take, imageForm, &reason) ? holder : nullptr;
}

} // namespace mistrand
