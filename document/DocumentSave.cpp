// Saving the output, and the question whether to save before the picture is replaced.

#include "document/CMistrandDoc.h"
#include "framework/IPrompts.h"
#include "imaging/Codec.h"
#include "io/PictureFiles.h"
#include "io/SafeFile.h"
#include "io/SavePaths.h"

namespace mistrand {

namespace {

constexpr const char* kTransparentFilter = "pngファイル (*.png)|*.png|すべてのファイル (*.*)|*.*||";
constexpr const char* kOpaqueFilter =
    "pngファイル (*.png)|*.png|jpgファイル (*.jpg;*.jpeg)|*.jpg;*.jpeg|bmpファイル "
    "(*.bmp)|*.bmp|すべてのファイル (*.*)|*.*||";

constexpr const char* kNeedsPngText =
    "保存できませんでした。\r\n\r\n透明度を維持して保存するために拡張子はpngを指定してください。"
    "\r\nまたは、余白の色を不透明にしてから保存してください。";
constexpr const char* kUnknownExtensionText =
    "保存できませんでした。\r\n\r\n拡張子はpng、jpg、jpeg、bmpのいずれかを指定してください。";
constexpr const char* kCannotSaveText = "画像をファイルに保存できません。";
constexpr const char* kSaveChangesText = "変更を保存しますか？";

} // namespace

WriteOutcome CMistrandDoc::WriteOutputFile(const std::string& path, std::string* reason) {
    const auto fail = [reason](const char* why) {
        if (reason != nullptr) {
            *reason = why;
        }
        return WriteOutcome::Failed;
    };
    if (GetOutputState() != OutputState::Ready) {
        return fail(GetOutputState() == OutputState::Unusable
                        ? "the margins leave no picture to write"
                        : "there is no picture to write");
    }
    const bool opaque = IsOutputOpaque();
    const CPathParts parts = SplitPath(path);
    if (!opaque && LowerAscii(parts.extension) != ".png") {
        return WriteOutcome::TransparentNeedsPng;
    }
    const std::optional<std::string> format = FormatWordOfExtension(parts.extension);
    if (!format) {
        return WriteOutcome::UnknownExtension;
    }
    CWaitCursor wait(Prompts());
    const std::string mimeType = "image/" + *format;
    if (FindEncoderByMimeType(mimeType) < 0) {
        return fail("no encoder for the format");
    }
    // Opaque outputs are written without alpha, so every format gets a 24-bit picture;
    // transparent ones go out as they are, with alpha. Without a current output (the
    // command line tool never shows one) the rows are composed as the encoder takes them.
    const std::unique_ptr<imaging::RowSource> rows = GetOutputRows(opaque);
    if (rows == nullptr) {
        return fail("there is no picture to write");
    }
    // The file is written as the encoder makes it. A write that fails gives the system's
    // reason; an encoder that fails by itself, its own.
    bool encodingFailed = false;
    const bool written = WriteFileReplacing(
        parts.base + parts.extension,
        [&](const FileBytesWriter& write) {
            bool writeFailed = false;
            const bool encoded =
                imaging::EncodeToWriter(*rows, mimeType, [&](std::span<const std::uint8_t> bytes) {
                    writeFailed = !write(bytes);
                    return !writeFailed;
                });
            encodingFailed = !encoded && !writeFailed;
            return encoded;
        },
        reason);
    if (!written) {
        return encodingFailed ? fail("the picture could not be encoded") : WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

bool CMistrandDoc::SaveOutputAs() {
    if (!HasSource()) {
        return false;
    }
    if (GetOutputState() == OutputState::Unusable) {
        // Nothing to write: the margins leave no canvas.
        Prompts().ShowMessage(kCannotSaveText, MessageButtons::Ok);
        return false;
    }
    const bool opaque = IsOutputOpaque();
    const CPathParts current = SplitPath(GetPathName());
    const std::optional<std::string> currentFormat = FormatWordOfExtension(current.extension);
    const std::string proposedExtension = opaque && currentFormat ? current.extension : ".png";

    CFileDialogRequest request;
    request.proposedName = current.base + proposedExtension;
    if (opaque) {
        request.filter = kOpaqueFilter;
        request.defaultExtension = proposedExtension.substr(1);
        const std::string word = LowerAscii(request.defaultExtension);
        request.filterIndex = word == "png"                       ? 1
                              : (word == "jpg" || word == "jpeg") ? 2
                              : word == "bmp"                     ? 3
                                                                  : 4;
    } else {
        request.filter = kTransparentFilter;
        request.defaultExtension = "png";
        request.filterIndex = 1;
    }
    const std::optional<std::string> chosen = Prompts().AskSavePath(request);
    if (!chosen) {
        return false;
    }
    switch (WriteOutputFile(*chosen)) {
    case WriteOutcome::TransparentNeedsPng:
        Prompts().ShowMessage(kNeedsPngText, MessageButtons::Ok);
        return false;
    case WriteOutcome::UnknownExtension:
        Prompts().ShowMessage(kUnknownExtensionText, MessageButtons::Ok);
        return false;
    case WriteOutcome::Failed:
        Prompts().ShowMessage(kCannotSaveText, MessageButtons::Ok);
        return false;
    case WriteOutcome::Written:
        break;
    }
    SetPathName(*chosen);
    m_history.MarkSaved();
    SetModifiedFlag(m_history.IsModified());
    SetTitle(GetTitle());
    return true;
}

bool CMistrandDoc::SaveModified() {
    if (!IsModified() || !HasSource()) {
        return true;
    }
    switch (Prompts().ShowMessage(kSaveChangesText, MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes:
        return SaveOutputAs();
    case MessageAnswer::No:
        return true;
    default:
        return false;
    }
}

} // namespace mistrand
