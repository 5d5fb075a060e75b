#pragma once

#include "framework/UserPrompts.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mistrand {

namespace testsupport {

// Prompts whose answers a test sets up in advance and whose questions it reads back.
class ScriptedPrompts : public UserPrompts {
public:
    struct Message {
        std::string text;
        MessageButtons buttons;
    };

    MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons) override {
        messages.push_back({text, buttons});
        if (onMessage) {
            onMessage();
        }
        if (buttons == MessageButtons::Ok) {
            return MessageAnswer::Ok;
        }
        if (answers.empty()) {
            return MessageAnswer::Cancel;
        }
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::optional<std::string> AskSavePath(const FileDialogRequest& request) override {
        saveRequests.push_back(request);
        return NextPath();
    }

    std::optional<std::string> AskOpenPath(const FileDialogRequest& request) override {
        openRequests.push_back(request);
        return NextPath();
    }

    void BeginWaitCursor() override {
        ++waitDepth, ++waitShown;
        if (onWait) {
            onWait();
        }
    }
    void EndWaitCursor() override { --waitDepth; }

    std::deque<MessageAnswer> answers;            // for Yes/No/Cancel questions
    std::deque<std::optional<std::string>> paths; // for file dialogs; nullopt cancels
    std::vector<Message> messages;
    std::vector<FileDialogRequest> saveRequests;
    std::vector<FileDialogRequest> openRequests;
    int waitDepth = 0;
    int waitShown = 0;
    // Called as each message is shown and as each wait cursor begins: a test looks at the
    // program in that moment.
    std::function<void()> onMessage;
    std::function<void()> onWait;

private:
    std::optional<std::string> NextPath() {
        if (paths.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> path = paths.front();
        paths.pop_front();
        return path;
    }
};

// The filter a file dialog selects at first, as it shows it.
inline std::string SelectedFilter(const FileDialogRequest& request) {
    if (request.filterIndex < 0 ||
        static_cast<std::size_t>(request.filterIndex) >= request.nameFilters.size()) {
        return "(index " + std::to_string(request.filterIndex) + " outside the filters)";
    }
    return request.nameFilters[static_cast<std::size_t>(request.filterIndex)];
}

} // namespace testsupport

} // namespace mistrand
