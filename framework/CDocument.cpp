#include "framework/CDocument.h"

#include "framework/CView.h"
#include "framework/IPrompts.h"

#include <algorithm>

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
    if (m_titleListener) {
        m_titleListener();
    }
}

void CDocument::AddView(CView* view) {
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) {
        m_views.push_back(view);
    }
}

void CDocument::RemoveView(CView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
}

void CDocument::UpdateAllViews(CView* sender, long hint) {
    // A view may drop itself while being updated, so walk a copy.
    const std::vector<CView*> views = m_views;
    for (CView* view : views) {
        if (view != sender) {
            view->OnUpdate(sender, hint);
        }
    }
}

void CDocument::SendInitialUpdate() {
    const std::vector<CView*> views = m_views;
    for (CView* view : views) {
        view->OnInitialUpdate();
    }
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
