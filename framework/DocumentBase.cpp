/*
 * Holds the state shared by documents and announces its changes through signals. Prompts fall back
 * to one silent instance, so the pointer is set from construction on, and RunJob brackets a job
 * with the busy flag and its signal.
 */
#include "framework/DocumentBase.h"

#include "framework/DocumentTexts.h"
#include "framework/JobRunner.h"
#include "framework/UserPrompts.h"

namespace mistrand {

std::string DocumentBase::UntitledName() {
    return DocumentText(kUntitled);
}

namespace {

SilentPrompts& TheSilentPrompts() {
    static SilentPrompts prompts;
    return prompts;
}

} // namespace

std::string FileNameOfPath(const std::string& path) {
    // Without a separator the whole text is the name; a path that ends in one gives an empty name.
    const std::size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

DocumentBase::DocumentBase() : m_prompts(&TheSilentPrompts()) {}

DocumentBase::~DocumentBase() = default;

void DocumentBase::SetPathName(const std::string& path) {
    m_pathName = path;
    SetTitle(FileNameOfPath(path));
}

void DocumentBase::SetTitle(const std::string& title) {
    m_title = title;
    emit TitleChanged();
}

void DocumentBase::SetPrompts(UserPrompts* prompts) {
    m_prompts = prompts != nullptr ? prompts : &TheSilentPrompts();
}

void DocumentBase::RunJob(const std::function<void()>& job, JobProgress& progress) {
    // A job started from within another runs directly, so the inner one cannot clear the busy flag
    // while the outer is still going.
    if (m_jobRunner == nullptr || m_busy) {
        job();
        return;
    }
    // Set before the signal, so that slots asking IsBusy see the new state.
    m_busy = true;
    emit BusyChanged();
    // Busy ends however the job ends.
    struct Idle {
        DocumentBase& document;
        ~Idle() {
            document.m_busy = false;
            emit document.BusyChanged();
        }
    } idle{*this};
    m_jobRunner->Run(job, progress);
}

bool DocumentBase::OnNewDocument() {
    DeleteContents();
    m_pathName.clear();
    SetModifiedFlag(false);
    return true;
}

bool DocumentBase::OnOpenDocument(const std::string&) {
    return true;
}

} // namespace mistrand
