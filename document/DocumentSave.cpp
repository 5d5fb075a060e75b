// Saving the output, and the question whether to save before the picture is replaced.

#include "document/Document.h"
#include "document/SaveJob.h"
#include "framework/DocumentTexts.h"
#include "framework/UserPrompts.h"
#include "imaging/Codec.h"
#include "io/PictureFiles.h"
#include "io/SavePaths.h"

#include <QCoreApplication>

#include <optional>
#include <span>
#include <string>
#include <utility>

namespace mistrand {

namespace {

// The new formats come after the ones the lists always had, before "all files"; a
// transparent output is offered only the formats that keep alpha.
constexpr const char* kPngFilter = QT_TRANSLATE_NOOP("Document", "pngファイル (*.png)");
constexpr const char* kJpegFilter = QT_TRANSLATE_NOOP("Document", "jpgファイル (*.jpg *.jpeg)");
constexpr const char* kBmpFilter = QT_TRANSLATE_NOOP("Document", "bmpファイル (*.bmp)");
constexpr const char* kWebpFilter = QT_TRANSLATE_NOOP("Document", "WebP 画像 (*.webp)");
constexpr const char* kAvifFilter = QT_TRANSLATE_NOOP("Document", "AVIF 画像 (*.avif)");
constexpr const char* kAllFilesFilter = QT_TRANSLATE_NOOP("Document", "すべてのファイル (*.*)");
constexpr const char* kTransparentFilters[] = {kPngFilter, kWebpFilter, kAvifFilter,
                                               kAllFilesFilter};
constexpr const char* kOpaqueFilters[] = {kPngFilter,  kJpegFilter, kBmpFilter,
                                          kWebpFilter, kAvifFilter, kAllFilesFilter};

// The place (from 0) of a format word's entry in the filters, and the "all files" entry's
// place for anything else.
int FilterIndex(bool opaque, const std::optional<std::string>& word) {
    constexpr const char* kOpaqueOrder[] = {"png", "jpeg", "bmp", "webp", "avif"};
    constexpr const char* kTransparentOrder[] = {"png", "webp", "avif"};
    const std::span<const char* const> order =
        opaque ? std::span<const char* const>(kOpaqueOrder) : kTransparentOrder;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (word && *word == order[i]) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(order.size());
}

constexpr const char* kNeedsPngText = QT_TRANSLATE_NOOP(
    "Document",
    "保存できませんでした。\n\n透明度を維持して保存するために拡張子はpngを指定してください。"
    "\nまたは、余白の色を不透明にしてから保存してください。");
constexpr const char* kUnknownExtensionText = QT_TRANSLATE_NOOP(
    "Document",
    "保存できませんでした。\n\n拡張子はpng、jpg、jpeg、bmpのいずれかを指定してください。");
constexpr const char* kCannotSaveText =
    QT_TRANSLATE_NOOP("Document", "画像をファイルに保存できません。");
constexpr const char* kSaveChangesText = QT_TRANSLATE_NOOP("Document", "変更を保存しますか？");

// An output larger than its format holds (WebP: 16383 x 16383): the format's name, its
// limit on a side and the output's size.
struct TooLarge {
    std::string format;
    int side = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

std::optional<TooLarge> TooLargeFor(const std::string& mimeType,
                                    std::pair<std::int32_t, std::int32_t> size) {
    const std::optional<int> side = imaging::MaxSide(mimeType);
    const imaging::EncoderInfo* encoder = imaging::FindEncoder(mimeType);
    if (!side || encoder == nullptr || (size.first <= *side && size.second <= *side)) {
        return std::nullopt;
    }
    return TooLarge{std::string(encoder->formatName), *side, size.first, size.second};
}

std::string TooLargeReason(const TooLarge& t) {
    return t.format + " holds at most " + std::to_string(t.side) + " x " + std::to_string(t.side) +
           " pixels; the picture is " + std::to_string(t.width) + " x " + std::to_string(t.height);
}

std::string TooLargeText(const TooLarge& t) {
    //: %1 is the format's name, %2 its largest side in pixels, %3 x %4 the picture's size.
    return QCoreApplication::translate("Document",
                                       "保存できませんでした。\n\n%1 で保存できる画像は %2 x %2 "
                                       "ピクセルまでです。この画像は %3 x %4 ピクセルです。\n"
                                       "ほかの形式を指定してください。")
        .arg(QString::fromStdString(t.format))
        .arg(t.side)
        .arg(t.width)
        .arg(t.height)
        .toStdString();
}

} // namespace

WriteOutcome Document::WriteOutputFile(const std::string& path, std::string& reason,
                                       const imaging::EncodeOptions& options) {
    const auto fail = [&reason](const char* why) {
        reason = why;
        return WriteOutcome::Failed;
    };
    if (GetOutputState() != OutputState::Ready) {
        return fail(GetOutputState() == OutputState::Unusable
                        ? "the margins leave no picture to write"
                        : "there is no picture to write");
    }
    const bool opaque = IsOutputOpaque();
    const PathParts parts = SplitPath(path);
    const std::optional<std::string> format = FormatWordOfExtension(parts.extension);
    if (!opaque && !(format && imaging::KeepsAlpha("image/" + *format))) {
        return WriteOutcome::TransparentNeedsAlpha;
    }
    if (!format) {
        return WriteOutcome::UnknownExtension;
    }
    const std::string mimeType = "image/" + *format;
    if (FindEncoderByMimeType(mimeType) < 0) {
        return fail("no encoder for the format");
    }
    // Said before anything is composed or encoded: the encoder would only fail at the end.
    if (const std::optional<TooLarge> tooLarge = TooLargeFor(mimeType, GetOutputSize())) {
        reason = TooLargeReason(*tooLarge);
        return WriteOutcome::TooLargeForFormat;
    }
    // Opaque outputs are written without alpha, so every format gets a 24-bit picture;
    // transparent ones go out as they are, with alpha. Without a current output (the
    // command line tool never shows one) the rows are composed as the encoder takes them.
    std::unique_ptr<imaging::RowSource> rows;
    {
        const WaitCursor wait(Prompts()); // the mask may be made first
        rows = GetOutputRows(opaque);
    }
    if (rows == nullptr) {
        return fail("there is no picture to write");
    }
    if (m_releaseAfterWriting && !HasJobRunner()) {
        rows =
            std::make_unique<imaging::ReleasingRows>(std::move(rows), [this] { ReleasePicture(); });
    }
    // The encoding runs as a job: in the window, on another thread while the window goes
    // on. The rows read only what no command can change while the document is busy.
    SaveJob job(std::move(rows), parts.base + parts.extension, mimeType, options);
    m_saving = true;
    struct Saved {
        bool& saving;
        ~Saved() { saving = false; }
    } saved{m_saving};
    RunJob([&job] { job.Run(); }, job.Progress());
    if (job.Cancelled()) {
        return WriteOutcome::Cancelled;
    }
    if (!job.Written()) {
        if (job.EncodingFailed()) {
            return fail("the picture could not be encoded");
        }
        reason = job.Reason();
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

bool Document::SaveOutputAs() {
    if (!HasSource()) {
        return false;
    }
    if (GetOutputState() == OutputState::Unusable) {
        // Nothing to write: the margins leave no canvas.
        Prompts().ShowMessage(DocumentText(kCannotSaveText), MessageButtons::Ok);
        return false;
    }
    const bool opaque = IsOutputOpaque();
    const PathParts current = SplitPath(GetPathName());
    // The picture's own extension when its format can hold the output, else ".png". A
    // transparent output keeps only a WebP or AVIF name; any other becomes ".png" (in
    // lower case, as it always did).
    const std::optional<std::string> currentFormat = FormatWordOfExtension(current.extension);
    const bool fits =
        currentFormat && (opaque || *currentFormat == "webp" || *currentFormat == "avif");
    const std::string proposedExtension = fits ? current.extension : ".png";

    FileDialogRequest request;
    // A picture without a file name (pasted, dropped from a program) is proposed under the
    // untitled name: a bare extension would write a hidden file.
    std::string base = current.base;
    if (base.empty() || base.back() == '/') {
        base += UntitledName();
    }
    request.proposedName = base + proposedExtension;
    const std::span<const char* const> filters =
        opaque ? std::span<const char* const>(kOpaqueFilters) : kTransparentFilters;
    for (const char* filter : filters) {
        request.nameFilters.push_back(DocumentText(filter));
    }
    request.defaultExtension = proposedExtension.substr(1);
    request.filterIndex = FilterIndex(opaque, FormatWordOfExtension(proposedExtension));
    const std::optional<std::string> chosen = Prompts().AskSavePath(request);
    if (!chosen) {
        return false;
    }
    std::string reason; // the window shows its own messages
    switch (WriteOutputFile(*chosen, reason)) {
    case WriteOutcome::TransparentNeedsAlpha:
        Prompts().ShowMessage(DocumentText(kNeedsPngText), MessageButtons::Ok);
        return false;
    case WriteOutcome::UnknownExtension:
        Prompts().ShowMessage(DocumentText(kUnknownExtensionText), MessageButtons::Ok);
        return false;
    case WriteOutcome::TooLargeForFormat: {
        const std::string word = FormatWordOfExtension(SplitPath(*chosen).extension).value_or("");
        const std::optional<TooLarge> tooLarge = TooLargeFor("image/" + word, GetOutputSize());
        Prompts().ShowMessage(tooLarge ? TooLargeText(*tooLarge) : DocumentText(kCannotSaveText),
                              MessageButtons::Ok);
        return false;
    }
    case WriteOutcome::Failed:
        Prompts().ShowMessage(DocumentText(kCannotSaveText), MessageButtons::Ok);
        return false;
    case WriteOutcome::Cancelled:
        // The user stopped it: nothing to say, and the action that asked for the save
        // stops too, as after a cancelled dialog.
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

bool Document::SaveModified() {
    if (!IsModified() || !HasSource()) {
        return true;
    }
    switch (Prompts().ShowMessage(DocumentText(kSaveChangesText), MessageButtons::YesNoCancel)) {
    case MessageAnswer::Yes:
        return SaveOutputAs();
    case MessageAnswer::No:
        return true;
    default:
        return false;
    }
}

} // namespace mistrand
