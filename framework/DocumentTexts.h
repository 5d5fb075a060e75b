#pragma once

#include <QCoreApplication>

#include <string>

namespace mistrand {

// What the document layers say to the user is looked up in this context of the program's
// translation; their texts are marked for it with QT_TRANSLATE_NOOP(kDocumentContext, ...).
// The marked texts are the Japanese ones, shown as they are when no translation is loaded
// (and by the command-line tool, which loads none).
inline constexpr const char* kDocumentContext = "Document";

// `text` (UTF-8) in the user's language, as UTF-8.
inline std::string DocumentText(const char* text) {
    return QCoreApplication::translate(kDocumentContext, text).toStdString();
}

} // namespace mistrand
