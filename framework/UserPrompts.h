#pragma once

#include <optional>
#include <string>
#include <vector>

// Everything the document and its helpers ask of the user goes through this interface.
// The window implements it with real dialogs; tests script it, so every rule about
// saving and loading is checked without a window. Texts are UTF-8.

namespace mistrand {

// StopOrWait: asked when the window is closed while a file is being saved; the answers are
// Stop (stop the save and end) and Wait (end once the file is written). A question closed
// without a button answers Cancel, which a caller takes as the answer that loses nothing.
enum class MessageButtons { Ok, YesNoCancel, StopOrWait };
enum class MessageAnswer { Ok, Yes, No, Cancel, Stop, Wait };

struct FileDialogRequest {
    // The filters offered, in order, each as Qt's file dialog shows it: "name (*.a)",
    // "name (*.b *.c)".
    std::vector<std::string> nameFilters;
    // File name (or path) the dialog starts with; may be empty.
    std::string proposedName;
    // Extension added when the typed name has none, without the dot; may be empty.
    std::string defaultExtension;
    // Index (from 0) in nameFilters of the filter selected at first.
    int filterIndex = 0;
};

class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    virtual MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons) = 0;
    // The chosen path, or nothing when the user cancels. A save dialog confirms
    // overwriting an existing file itself.
    virtual std::optional<std::string> AskSavePath(const FileDialogRequest& request) = 0;
    virtual std::optional<std::string> AskOpenPath(const FileDialogRequest& request) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};

// Answers nothing and shows nothing: for documents driven without a user (the command
// line tool), where a question is never asked and a message is reported otherwise.
class SilentPrompts : public UserPrompts {
public:
    MessageAnswer ShowMessage(const std::string&, MessageButtons buttons) override {
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
    std::optional<std::string> AskSavePath(const FileDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> AskOpenPath(const FileDialogRequest&) override {
        return std::nullopt;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
};

// Shows the wait cursor for the lifetime of the object.
class WaitCursor {
public:
    explicit WaitCursor(UserPrompts& prompts) : m_prompts(prompts) { m_prompts.BeginWaitCursor(); }
    ~WaitCursor() { m_prompts.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    UserPrompts& m_prompts;
};

} // namespace mistrand
