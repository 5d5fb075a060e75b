/*
 * Carries the state a document shares with its window: path, title, prompts and the busy flag.
 * Setting a path also sets the title, which signals; RunJob brackets the runner's work with busy
 * signals.
 */
#include "framework/CDocument.h"

#include "framework/IPrompts.h"

namespace mistrand {

namespace {

CSilentPrompts& SilentPrompts() {
    static CSilentPrompts prompts;
    return prompts;
}

} // namespace

std::string FileNameOfPath(const std::string& path) {
    // For "C:\a/b.png" the last separator is the slash, which leaves "b.png"; a path ending in a
    // separator gives an empty name.
    const std::size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

CDocument::CDocument() : m_prompts(&SilentPrompts()) {}

CDocument::~CDocument() = default;

void CDocument::SetPathName(const std::string& path) {
    m_pathName = path;
    SetTitle(FileNameOfPath(path));
}

void CDocument::SetTitle(const std::string& title) {
    m_title = title;
    emit TitleChanged();
}

void CDocument::SetPrompts(IPrompts* prompts) {
    m_prompts = prompts != nullptr ? prompts : &SilentPrompts();
}

void CDocument::RunJob(const std::function<void()>& job, const CJobProgress& progress) {
    // A job started inside another runs directly, so the outer one alone ends the busy state.
    if (!m_jobRunner || m_busy) {
        job();
        return;
    }
    m_busy = true;
    emit BusyChanged();
    // Busy ends however the job ends.
    struct Idle {
        CDocument& document;
        ~Idle() {
            document.m_busy = false;
            emit document.BusyChanged();
        }
    } idle{*this};
    m_jobRunner(job, progress);
}

bool CDocument::OnNewDocument() {
    DeleteContents();
    m_pathName.clear();
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnOpenDocument(const std::string&) {
    return true;
}

} // namespace mistrand
