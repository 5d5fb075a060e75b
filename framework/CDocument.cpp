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
