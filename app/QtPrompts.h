#pragma once

#include "framework/UserPrompts.h"

class QWidget;

namespace mistrand {

// The prompts as real dialogs: message boxes captioned with the program's name, and
// Qt's file dialogs.
class QtPrompts : public UserPrompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }

    MessageAnswer ShowMessage(const std::string& text, MessageButtons buttons) override;
    std::optional<std::string> AskSavePath(const FileDialogRequest& request) override;
    std::optional<std::string> AskOpenPath(const FileDialogRequest& request) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

private:
    QWidget* m_parent;
};

} // namespace mistrand
