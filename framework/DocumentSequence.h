#pragma once

#include <QtGlobal>

#include <string>

namespace mistrand {

class DocumentBase;

// The single-document sequences: one document for the whole run, whose contents are
// replaced.

// Standard texts when a file cannot even be opened for reading.
inline constexpr const char* kFileNotFoundText =
    QT_TRANSLATE_NOOP("Document", "ファイルが見つかりません。");
inline constexpr const char* kFileAccessText =
    QT_TRANSLATE_NOOP("Document", "ファイルを開くことができません。");

// Opens `path` into the document: asks SaveModified (stop on false); checks that the
// file can be read (else the standard file-error message, nothing changed); calls
// DeleteContents and OnOpenDocument; on success sets the path name (and so the title)
// and sends the initial update. True when the document now shows the file.
bool OpenDocumentFile(DocumentBase& document, const std::string& path);

// Starts an empty document: OnNewDocument, the untitled title, the initial update.
bool NewDocumentFile(DocumentBase& document);

} // namespace mistrand
