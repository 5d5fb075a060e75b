// Loading a picture file into the document.

#include "document/Document.h"
#include "framework/UserPrompts.h"
#include "io/PictureFiles.h"

#include <QMetaObject>

namespace mistrand {

namespace {

constexpr const char* kCannotLoadText = "ファイルをロードできません。";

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
            SetModifiedFlag(m_history.IsModified());
            SetTitle(GetTitle());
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
        Prompts().ShowMessage(kCannotLoadText, MessageButtons::Ok);
        return false;
    }
    SetSourcePicture(std::move(holder));
    // A picture just opened counts as modified until its output is saved.
    SetModifiedFlag(m_history.IsModified());
    SetTitle(GetTitle());
    return true;
}

void Document::SetReducedPicture(ReducedPicture reduced, std::shared_ptr<PictureLoad> load) {
    DropLoading();
    OutputChanged();
    m_composer.SetSource(nullptr);
    m_loading = std::move(load);
    m_loadingSize = {reduced.fullWidth, reduced.fullHeight};
    if (!m_reduced.TakePicture(std::move(reduced.bitmap), reduced.fullWidth, reduced.fullHeight,
                               reduced.halvings)) {
        // No memory even for the small picture: wait for the whole one as usual.
        CompletePicture();
        return;
    }
    m_history.Reset(m_composer.SeedSettingsFor(reduced.fullWidth, reduced.fullHeight));
    const std::uint64_t number = ++m_loadNumber;
    // Told on the loading thread; taken in on this one, when the events come round.
    m_loading->NotifyWhenFull([this, number] {
        QMetaObject::invokeMethod(
            this,
            [this, number] {
                if (m_loading != nullptr && m_loadNumber == number && CompletePicture()) {
                    emit Changed();
                }
            },
            Qt::QueuedConnection);
    });
}

bool Document::CompletePicture() {
    if (m_loading == nullptr) {
        return true;
    }
    std::shared_ptr<PictureLoad> load = std::move(m_loading);
    PictureLoad::Full full;
    {
        const WaitCursor wait(Prompts());
        full = load->TakeFull();
    }
    load->NotifyWhenFull(nullptr);
    load.reset();
    auto holder = std::make_shared<SourcePicture>();
    const bool loaded = full.bitmap != nullptr && full.bitmap->Width() == m_loadingSize.first &&
                        full.bitmap->Height() == m_loadingSize.second &&
                        holder->TakeArgb(std::move(full.bitmap));
    OutputChanged();
    if (loaded) {
        // The settings chosen meanwhile stay; only the picture under them is new.
        m_composer.SetSource(std::move(holder));
        return true;
    }
    // Rare: the reduced decode went well and the whole one did not (memory, most likely).
    m_lastLoadError = full.error.empty() ? "the picture could not be held in memory" : full.error;
    m_reduced.Clear();
    m_history.Reset();
    SetPathName("");
    SetModifiedFlag(false);
    Prompts().ShowMessage(kCannotLoadText, MessageButtons::Ok);
    SendInitialUpdate();
    SetTitle(GetTitle());
    return false;
}

void Document::DropLoading() {
    if (m_loading != nullptr) {
        m_loading->NotifyWhenFull(nullptr);
        m_loading.reset(); // waits for its thread
    }
}

} // namespace mistrand
