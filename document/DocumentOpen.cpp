// Loading a picture file into the document.

#include "document/Document.h"
#include "framework/DocumentTexts.h"
#include "framework/UserPrompts.h"
#include "io/PictureFiles.h"

#include <QMetaObject>

namespace mistrand {

namespace {

constexpr const char* kCannotLoadText =
    QT_TRANSLATE_NOOP("Document", "ファイルをロードできません。");

// The fixed first line, then which file and why, as a refused paste or drop says why.
std::string CannotLoadText(const std::string& path, const std::string& reason) {
    std::string text = DocumentText(kCannotLoadText) + "\n\n" + path;
    if (!reason.empty()) {
        text += "\n" + reason;
    }
    return text;
}

} // namespace

void Document::SetDecodeAhead(std::shared_ptr<PictureLoad> ahead) {
    m_ahead = std::move(ahead);
    if (m_ahead != nullptr && m_cover != std::pair{0, 0}) {
        m_ahead->SetCover(m_cover.first, m_cover.second);
    }
}

void Document::SetPreviewCover(int width, int height) {
    m_cover = {std::max(width, 0), std::max(height, 0)};
    if (m_ahead != nullptr) {
        m_ahead->SetCover(m_cover.first, m_cover.second);
    }
}

bool Document::OnOpenDocument(const std::string& path) {
    // Any file the decoders read is accepted, whatever its extension.
    std::shared_ptr<PictureLoad> load;
    if (m_ahead != nullptr && m_ahead->Path() == path) {
        load = std::move(m_ahead);
    } else {
        load = PictureLoad::Start(path);
    }
    m_ahead.reset();
    load->SetCover(m_cover.first, m_cover.second);
    auto holder = std::make_shared<SourcePicture>();
    bool loaded = false;
    {
        // A large photo takes a moment to decode.
        const WaitCursor wait(Prompts());
        m_lastLoadError.clear();
        std::optional<ReducedPicture> reduced = load->TakeReduced();
        if (reduced) {
            // Shown from the reduced picture; the whole one follows.
            SetReducedPicture(std::move(*reduced), std::move(load));
            RefreshModified();
            return true;
        }
        PictureLoad::Full full = load->TakeFull();
        m_lastLoadError = std::move(full.error);
        loaded = full.bitmap != nullptr && full.bitmap->Width() > 0 && full.bitmap->Height() > 0 &&
                 holder->TakeArgb(std::move(full.bitmap));
        if (!loaded && m_lastLoadError.empty()) {
            m_lastLoadError = "the picture could not be held in memory";
        }
    }
    if (!loaded) {
        Prompts().ShowMessage(CannotLoadText(path, m_lastLoadError), MessageButtons::Ok);
        return false;
    }
    SetSourcePicture(std::move(holder));
    RefreshModified();
    return true;
}

void Document::SetReducedPicture(ReducedPicture reduced, std::shared_ptr<PictureLoad> load) {
    OutputChanged();
    const std::int32_t fullWidth = reduced.fullWidth;
    const std::int32_t fullHeight = reduced.fullHeight;
    if (!m_picture.SetLoading(std::move(reduced), std::move(load))) {
        // No memory even for the small picture: wait for the whole one as usual.
        CompletePicture();
        return;
    }
    m_history.Reset(m_composer.SeedSettingsFor(fullWidth, fullHeight));
    // Told on the loading thread; taken in on this one, when the events come round.
    m_picture.NotifyWhenWhole([this](std::uint64_t load) {
        QMetaObject::invokeMethod(
            this,
            [this, load] {
                if (m_picture.IsLoading(load) && CompletePicture()) {
                    emit Changed();
                }
            },
            Qt::QueuedConnection);
    });
}

bool Document::CompletePicture() {
    if (m_picture.IsComplete()) {
        return true;
    }
    std::string error;
    bool whole = false;
    {
        const WaitCursor wait(Prompts());
        whole = m_picture.TakeWhole(error);
    }
    OutputChanged();
    if (whole) {
        // The settings chosen meanwhile stay; only the picture under them is new.
        return true;
    }
    m_lastLoadError = error.empty() ? "the picture could not be held in memory" : error;
    const std::string path = GetPathName();
    m_history.Reset();
    SetPathName("");
    SetModifiedFlag(false);
    Prompts().ShowMessage(CannotLoadText(path, m_lastLoadError), MessageButtons::Ok);
    SendInitialUpdate();
    SetTitle(GetTitle());
    return false;
}

} // namespace mistrand
