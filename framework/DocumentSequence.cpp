/*
 * Runs the open and new sequences as ordered steps on the document, each step able to stop the
 * rest. Opening settles unsaved changes and readability before anything is cleared.
 */
#include "framework/DocumentSequence.h"

#include "framework/DocumentBase.h"
#include "framework/DocumentTexts.h"
#include "framework/UserPrompts.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace mistrand {

namespace {

// Whether the file can be read at all; the message names the file as the user gave it.
bool CheckReadable(DocumentBase& document, const std::string& path) {
    // The error_code overloads report failure without throwing; a path whose status cannot be
    // determined counts as not found.
    std::error_code error;
    const std::filesystem::path fsPath(path);
    if (!std::filesystem::exists(fsPath, error)) {
        document.Prompts().ShowMessage(path + "\n" + DocumentText(kFileNotFoundText),
                                       MessageButtons::Ok);
        return false;
    }
    // Directories are ruled out first because on some systems fopen succeeds on them in read mode.
    std::FILE* file =
        std::filesystem::is_directory(fsPath, error) ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        document.Prompts().ShowMessage(path + "\n" + DocumentText(kFileAccessText),
                                       MessageButtons::Ok);
        return false;
    }
    std::fclose(file);
    return true;
}

} // namespace

bool OpenDocumentFile(DocumentBase& document, const std::string& path) {
    if (!document.SaveModified()) {
        return false;
    }
    if (!CheckReadable(document, path)) {
        return false;
    }
    document.DeleteContents();
    if (!document.OnOpenDocument(path)) {
        return false;
    }
    // The path and title are in place before the views start over, so they can already read them.
    document.SetPathName(path);
    document.SendInitialUpdate();
    return true;
}

bool NewDocumentFile(DocumentBase& document) {
    if (!document.OnNewDocument()) {
        return false;
    }
    // OnNewDocument clears the path but not the title, so it is set here.
    document.SetTitle(DocumentBase::UntitledName());
    document.SendInitialUpdate();
    return true;
}

} // namespace mistrand
