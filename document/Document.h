#pragma once

#include "document/PictureLoad.h"
#include "document/ShownPicture.h"
#include "engine/EffectSettings.h"
#include "engine/OutputComposer.h"
#include "engine/SettingsHistory.h"
#include "engine/SourcePicture.h"
#include "framework/DocumentBase.h"
#include "imaging/Bitmap.h"
#include "imaging/Codec.h"
#include "imaging/RowSource.h"
#include "io/PictureTransfer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mistrand {

// How writing the output to a file ended.
enum class WriteOutcome {
    Written,
    TransparentNeedsAlpha, // the output has transparency and the name's format has no alpha
                           // (only .png, .webp and .avif keep it)
    UnknownExtension,      // not .png, .jpg, .jpeg, .bmp, .webp or .avif
    TooLargeForFormat,     // larger than the name's format holds (WebP: 16383 x 16383); the
                           // reason names the limit and the output's size
    Failed,                // no usable output, no encoder, or the file could not be written
    Cancelled,             // stopped on the user's request while it was being written: no
                           // file, and nothing of it left
};

// A picture a paste or a drop brings: decoded whole, or (a large JPEG, when the window gave
// the preview's size) its reduced picture with its full decode going on.
struct AcquiredPicture {
    std::shared_ptr<SourcePicture> holder;
    std::shared_ptr<ReducedPicture> reduced;
    std::shared_ptr<PictureLoad> load; // the full decode of `reduced`
    explicit operator bool() const { return holder != nullptr || reduced != nullptr; }
};

// The program's one document: the source picture, the settings history, the cached
// output and mask, and the settings that seed the next picture. Its commands change the
// settings; the picture itself is never edited.
class Document : public DocumentBase {
public:
    Document();
    ~Document() override;

    // Document sequence.
    bool OnOpenDocument(const std::string& path) override; // DocumentOpen.cpp
    // A picture load started ahead of time (the program starts on the picture named on its
    // command line before its window is made), for OnOpenDocument of the same path to take.
    void SetDecodeAhead(std::shared_ptr<PictureLoad> ahead);
    // The preview's size in its pixels: a JPEG larger than it is opened from a reduced decode
    // first, and shown while the full decode goes on on another thread. 0 x 0 (the
    // default, which the command line tool keeps) opens every picture whole.
    void SetPreviewCover(int width, int height);
    // Why the last OnOpenDocument failed, in words (the window shows its fixed message;
    // the command line tool shows this).
    const std::string& LastLoadError() const { return m_lastLoadError; }
    void DeleteContents() override;
    bool SaveModified() override; // DocumentSave.cpp

    // The settings the output shows now: the history's current snapshot.
    const EffectSettings& CurrentSettings() const { return m_history.Current(); }
    // The history of the settings, to look at (the document's commands change it).
    const SettingsHistory& History() const { return m_history; }
    // The source picture, whose alpha bytes hold the current mask; null without one.
    // Null while a photo shown from its reduced decode is still being decoded whole.
    const SourcePicture* Source() const { return m_picture.Whole(); }
    // Whether the document has a picture, whole or still being decoded.
    bool HasSource() const { return m_picture.HasPicture(); }
    // The source picture's width and height; (0, 0) without one.
    std::pair<std::int32_t, std::int32_t> SourceSize() const { return m_picture.Size(); }

    // The output picture; null without a picture or when it is unusable. The caller may
    // keep and read it, never change it.
    std::shared_ptr<const imaging::Bitmap> GetOutput();
    // A stand-in for the output of `settings`, which need not be the current ones: the
    // effect applied to the picture reduced `halvings` times (more when that would still be
    // large), for a preview that must follow a setting faster than the exact output can be
    // made. While a photo is still being decoded, its reduced picture at whatever scale it
    // has. Null without a picture or a usable output.
    std::shared_ptr<const imaging::Bitmap> GetReducedOutput(const EffectSettings& settings,
                                                            int halvings);
    // Whether the picture is in at full size; false while a photo shown from a reduced
    // decode is still being decoded (GetOutput and everything that writes waits for it).
    bool IsPictureComplete() const { return m_picture.IsComplete(); }
    // While the picture is not complete, the halvings its reduced decode counts as (a zoom
    // drawing from a finer level needs the whole picture); 0 once it is.
    int ReducedHalvings() const { return m_picture.ReducedHalvings(); }
    // Waits (under the wait cursor) for the picture being decoded whole and takes it in;
    // false when it could not be decoded after all: the user is told, and the document
    // has no picture then. True at once when the picture is complete.
    bool CompletePicture();
    // Whether GetOutput would hand back the output it made last, without composing. A
    // caller about to ask for a new one lets go of the old first, so that the new one can
    // be composed in the old one's memory.
    bool IsOutputCurrent() const;
    // Changes whenever what the output shows may have changed: another picture, another
    // history, any step in it. A view compares it with the one it drew.
    std::uint64_t OutputVersion() const { return m_outputVersion; }
    // The output's rows for a writer: read from the output when it is current, else
    // composed band by band as they are read, so that writing a picture nobody looks at
    // (the command line tool's) never makes a full-size output. Null when there is no usable
    // output. With `opaque` the alpha is left out of what is written. The rows read the
    // document's memory: nothing may change the document while they are in use.
    std::unique_ptr<imaging::RowSource> GetOutputRows(bool opaque);
    // The colour profile of the picture's numbers, which the output keeps and every file
    // written from it carries; null for an untagged picture.
    std::shared_ptr<const imaging::ColorProfile> SourceProfile() const {
        return m_picture.Profile();
    }
    // The widest edge the width slider offers: half the picture's shorter side (0 without
    // a picture).
    std::int32_t MaxEdgeWidth() const;
    // Forgets the picture's profile: files are then written untagged and the preview shows
    // the numbers as sRGB (the command line tool's --strip-profile).
    void DropColorProfile();
    // The output's top-left pixel (straight ARGB), or nothing without a usable output.
    std::optional<std::uint32_t> GetOutputCorner();
    // Whether the output has no transparency, so that formats without alpha may take it:
    // its top-left pixel is opaque (a pixel that cannot be read counts as opaque), and the
    // picture's own transparency, when it is kept, does not show through a transparent
    // edge colour.
    bool IsOutputOpaque();
    OutputState GetOutputState() const;
    // (0, 0) without a picture, else the margins plus the picture's size, limited to the
    // range of int (margins can be anything).
    std::pair<std::int32_t, std::int32_t> GetOutputSize() const;

    // Installs a new source picture (at least one pixel) with a fresh history whose first
    // snapshot follows the last composed settings.
    void SetSourcePicture(std::shared_ptr<SourcePicture> holder);
    // A picture pasted or dropped: after the save question (false when the user cancels
    // it), the holder becomes the source of a document without a path, as a freshly opened
    // one, modified.
    bool TakeAcquiredPicture(AcquiredPicture picture);
    bool TakeAcquiredPicture(std::shared_ptr<SourcePicture> holder) {
        return TakeAcquiredPicture(AcquiredPicture{std::move(holder), nullptr, nullptr});
    }
    // The commands that change the settings, one history step each (choosing the shape
    // already in use adds none). Without a picture they do nothing.
    void SetShape(Shape shape);
    void SetEdgeWidth(std::int32_t width);
    void SetMarginsAndColor(const Margins& margins, std::uint32_t color);
    void SetKeepAlpha(bool keep);

    // The edge colour dialog, which the window supplies: it is shown with the margins and
    // colour of `fields` and, when the user chooses OK, writes the ones chosen back and
    // answers true.
    using EdgeColorDialog = std::function<bool(EffectSettings& fields)>;
    void SetEdgeColorDialog(EdgeColorDialog dialog) { m_edgeColorDialog = std::move(dialog); }
    bool HasEdgeColorDialog() const { return static_cast<bool>(m_edgeColorDialog); }
    // The edge colour command: the dialog, then on OK one history step with its margins
    // and colour (even when nothing was changed in it).
    void OnEdgeColor();
    // A step back or forward in the history; nothing at either end.
    void Undo();
    void Redo();

    // Save As: asks for a file name and writes the output there (DocumentSave.cpp); false
    // when nothing was saved (no picture, cancelled, failed).
    bool SaveOutputAs();
    // Writes the output to `path` in the format its extension names, as Save As does after
    // its dialog, without any message; the document's path and history are not touched.
    // When it fails for want of a file or memory, `reason` gets why in words
    // (for a file, the system's message; the window shows its fixed message).
    // `options` are the lossy formats' quality and WebP's lossless form (Save As uses the
    // defaults).
    WriteOutcome WriteOutputFile(const std::string& path, std::string& reason,
                                 const imaging::EncodeOptions& options = {});
    // For a document that writes its picture once and is done with it (the command line
    // tool's): WriteOutputFile then lets go of the picture, its mask and any output as soon
    // as the encoder says it has read the last row (the WebP and AVIF writers do, before they
    // encode), and gives their memory back to the system, where the encoder's own memory,
    // AVIF's above all, finds it. The document has no picture after that, however the write
    // ends. Only without a job runner, where the encoding runs on the document's own thread;
    // the window's document never does it: it keeps the picture for undo and the next save.
    void SetReleaseAfterWriting(bool release) { m_releaseAfterWriting = release; }

    // Copy (DocumentCopy.cpp): composes and encodes the output and writes the temporary
    // PNG at `tempPngPath`, under the wait cursor; nothing without a usable output. An opaque
    // output is encoded without alpha, as Save As writes it. The copy is kept until the
    // output changes: copying the same output again encodes nothing (and writes the file
    // only when it is no longer the one written).
    // A copy cancelled while it is encoded gives nothing, with `cancelled` set when given,
    // and leaves the temporary file as it was.
    std::optional<CopiedOutput> PrepareCopy(const std::string& tempPngPath,
                                            bool* cancelled = nullptr);
    // Whether the job running now writes a file (Save As), rather than making a copy.
    bool IsSaving() const { return m_saving; }
    // Paste and drops: the picture the data brings, read under the wait cursor, for
    // TakeAcquiredPicture; empty, with `reason` saying why, when it brings none.
    AcquiredPicture ReadPicture(const QMimeData& data, const ImageFormReader& imageForm,
                                std::string& reason) const;

private:
    // What the output shows may have changed: a new version, and the last copy's bytes go.
    void OutputChanged();
    // Signals the change to the views, then the modified mark and the caption.
    void FinishChange();
    // The modified mark follows the history (a picture just opened counts as modified until
    // its output is saved), and the caption shows it.
    void RefreshModified();
    // Installs a picture shown from its reduced decode while `load` decodes it whole.
    void SetReducedPicture(ReducedPicture reduced, std::shared_ptr<PictureLoad> load);
    // One history step with `next` as the settings.
    void PushSettings(const EffectSettings& next);
    // Lets go of the picture and everything made from it, and gives the pixel memory back.
    void ReleasePicture();

    SettingsHistory m_history;
    OutputComposer m_composer;
    ShownPicture m_picture{m_composer};
    std::uint64_t m_outputVersion = 0;
    EdgeColorDialog m_edgeColorDialog;
    std::string m_lastLoadError;
    std::shared_ptr<PictureLoad> m_ahead;
    std::pair<int, int> m_cover{0, 0};
    // The last copy and the output version it was made of.
    std::optional<CopiedOutput> m_lastCopy;
    std::uint64_t m_lastCopyVersion = 0;
    bool m_saving = false;
    bool m_releaseAfterWriting = false;
};

} // namespace mistrand
