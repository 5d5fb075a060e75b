// Loading a picture file into the document.

#include "document/CMistrandDoc.h"
#include "framework/IPrompts.h"
#include "io/PictureFiles.h"

namespace mistrand {

namespace {

constexpr const char* kCannotLoadText = "ファイルをロードできません。";

} // namespace

CDecodeAhead CDecodeAhead::Start(const std::string& path) {
    CDecodeAhead ahead;
    ahead.path = path;
    ahead.result = std::async(std::launch::async, [path] {
        Result result;
        result.bitmap = DecodeUpright(path, result.error);
        return result;
    });
    return ahead;
}

bool CMistrandDoc::OnOpenDocument(const std::string& path) {
    // Any file the decoders read is accepted, whatever its extension.
    auto holder = std::make_shared<CBitmapHolder>();
    bool loaded = false;
    {
        // A large photo takes a moment to decode.
        const CWaitCursor wait(Prompts());
        m_lastLoadError.clear();
        std::unique_ptr<imaging::Bitmap> decoded;
        if (m_ahead.result.valid() && m_ahead.path == path) {
            CDecodeAhead::Result ahead = m_ahead.result.get();
            decoded = std::move(ahead.bitmap);
            m_lastLoadError = std::move(ahead.error);
        } else {
            decoded = DecodeUpright(path, m_lastLoadError);
        }
        loaded = decoded != nullptr && decoded->Width() > 0 && decoded->Height() > 0 &&
                 holder->TakeArgb(std::move(decoded));
        if (!loaded && m_lastLoadError.empty()) {
            m_lastLoadError = "the picture could not be held in memory";
        }
    }
    if (!loaded) {
        Prompts().ShowMessage(kCannotLoadText, MessageButtons::Ok);
        return false;
    }
    SetSourcePicture(std::move(holder));
    // A picture just opened counts as modified until its output is saved.
    SetModifiedFlag(m_history.IsModified());
    SetTitle(GetTitle());
    return true;
}

} // namespace mistrand
