#pragma once

#include "framework/JobProgress.h"

#include <functional>

#include <QObject>

#include <string>

namespace mistrand {

class JobRunner;
class UserPrompts;

// Base of the program's single document: path name, title and modified flag, and the
// signals its views and its window follow. The single-document open and new sequences are
// in DocumentSequence.h.
class DocumentBase : public QObject {
    Q_OBJECT

public:
    // Title of a document that has no file yet.
    static constexpr const char* kUntitled = QT_TRANSLATE_NOOP("Document", "無題");
    // kUntitled in the user's language.
    static std::string UntitledName();

    DocumentBase();
    ~DocumentBase() override;
    DocumentBase(const DocumentBase&) = delete;
    DocumentBase& operator=(const DocumentBase&) = delete;

    const std::string& GetPathName() const { return m_pathName; }
    // Sets the path and makes the file's name (without its folders) the title.
    virtual void SetPathName(const std::string& path);

    const std::string& GetTitle() const { return m_title; }
    // Sets the title and signals TitleChanged, also when the text did not change: the
    // caption carries the modified mark too.
    virtual void SetTitle(const std::string& title);

    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified) { m_modified = modified; }

    // Signals ContentsReplaced: the views start over with the new contents.
    void SendInitialUpdate() { emit ContentsReplaced(); }

    // The prompts questions and messages go through; never null (silent by default).
    UserPrompts& Prompts() const { return *m_prompts; }
    void SetPrompts(UserPrompts* prompts);

    // Long jobs (encoding a large output) go through the runner the window sets, which keeps
    // the window painting meanwhile; without one (null) they run here and now.
    void SetJobRunner(JobRunner* runner) { m_jobRunner = runner; }
    // Whether jobs go through a runner (and so possibly another thread) rather than here.
    bool HasJobRunner() const { return m_jobRunner != nullptr; }
    // Runs `job` through the runner. The document is busy meanwhile: the window disables
    // everything that would change it or start another job, and a close waits for the end.
    void RunJob(const std::function<void()>& job, JobProgress& progress);
    bool IsBusy() const { return m_busy; }

    // Clears the contents, the path and the modified flag.
    virtual bool OnNewDocument();
    // Reads the document from `path`; false when it could not (the document has then
    // reported why itself). The open sequence has already called DeleteContents.
    virtual bool OnOpenDocument(const std::string& path);
    virtual void DeleteContents() {}
    // Asks whether unsaved changes may be dropped; true to go on.
    virtual bool SaveModified() { return true; }

signals:
    // The document holds new contents (a new picture, or none).
    void ContentsReplaced();
    // Something its views show changed (a setting, a step in the history).
    void Changed();
    // The title or the modified mark may have changed.
    void TitleChanged();
    // A job started or ended (IsBusy).
    void BusyChanged();

private:
    std::string m_pathName;
    std::string m_title = UntitledName();
    bool m_modified = false;
    UserPrompts* m_prompts;
    JobRunner* m_jobRunner = nullptr;
    bool m_busy = false;
};

// The file name of a path: what follows its last "/" (or "\" or ":", which pictures
// brought from other systems may carry).
std::string FileNameOfPath(const std::string& path);

} // namespace mistrand
