#pragma once

// Pictures in and out through the clipboard and drops: the forms Copy offers, the private
// temporary PNG they name, and the reading of a data object's forms in their order of
// preference (a virtual file, a file list, picture bytes, Qt's own image form, a DIB).

#include "imaging/Bitmap.h"
#include "imaging/Codec.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace mistrand {

namespace transfermime {
inline constexpr const char* kPng = "image/png";
inline constexpr const char* kUriList = "text/uri-list";
inline constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
// Qt's names for the two forms other desktops use for a file that exists only in the
// source program (a picture dragged out of a mail or an archive).
inline constexpr const char* kFileGroupDescriptor =
    "application/x-qt-windows-mime;value=\"FileGroupDescriptorW\"";
inline constexpr const char* kFileContents = "application/x-qt-windows-mime;value=\"FileContents\"";
} // namespace transfermime

// The fixed name of the file Copy writes.
inline constexpr const char* kTempPngName = "{8AFF7178-840D-44B6-9425-3D5BF40FABFC}.tmp.png";

// Reads Qt's own image form of a data object (it needs the GUI library, so the window
// layer supplies it): the picture, or null.
using ImageFormReader = std::function<std::unique_ptr<imaging::Bitmap>(const QMimeData&)>;

// Takes a decoded picture (upright, at least one pixel); false when it could not (for want
// of memory), and the next form is tried.
using PictureTaker = std::function<bool(std::unique_ptr<imaging::Bitmap> picture)>;

// Offered the bytes of a picture file that a form carries (a virtual file, a listed file,
// picture bytes) before they are decoded: true when it took them and the picture is
// acquired, false to have them decoded as usual. `turnUpright` says whether the picture is
// to be turned by its EXIF orientation (a file is; a picture handed over as one is not).
using PictureBytesTaker =
    std::function<bool(std::span<const std::uint8_t> bytes, bool turnUpright)>;

// Without `take`: whether the data offers a picture in a form we take, decoding nothing.
// With it: decodes the forms in order and hands `take` the first picture it accepts; true
// when it did. A form that fails only lets the next one be tried; when none gave a picture,
// `reason` says what went wrong with the last one tried.
// `takeBytes`, when given, is offered each picture file's bytes first.
bool AcquirePicture(const QMimeData& data, const PictureTaker& take, std::string& reason,
                    const ImageFormReader& imageForm = {}, const PictureBytesTaker& takeBytes = {});

// Whether the data offers any of the forms AcquirePicture reads, without decoding anything:
// what enables Paste (a file list naming a local text file counts, pasting it then does
// nothing; a list of remote addresses does not).
bool OffersPictureForm(const QMimeData& data);

// The temporary PNG's path: the fixed name in a folder only this user can reach,
// `runtimeDir`/mistrand when a runtime folder is given, else `tempDir`/mistrand-UID; the
// folder is made with mode 0700 when missing and must be a real folder (not a link) owned
// by this user with no access for others. Empty when no such folder can be had.
std::string TempPngPathIn(const std::optional<std::filesystem::path>& runtimeDir,
                          const std::filesystem::path& tempDir);
// The same for this session: $XDG_RUNTIME_DIR, and the system's temporary folder.
std::string GetTempPngPath();
// The temporary PNG's path when the file is there, in a folder that is ours as above; empty
// otherwise. Unlike the two above it creates nothing, so looking for a file to clean up
// leaves no folder behind.
std::string ExistingTempPngPathIn(const std::optional<std::filesystem::path>& runtimeDir,
                                  const std::filesystem::path& tempDir);
std::string ExistingTempPngPath();

// Deletes the temporary PNG unless the clipboard (which may be null) still names it as
// the first file of its file list.
void CleanUpTempPng(const QMimeData* clipboard, const std::string& tempPngPath);
// Removes the temporary PNG's folder when it is ours and empty, as the program leaves: a
// folder another running copy still keeps a file in stays (that copy makes it again when
// it writes, should this one remove it meanwhile).
void RemoveEmptyTempPngFolderIn(const std::optional<std::filesystem::path>& runtimeDir,
                                const std::filesystem::path& tempDir);
void RemoveEmptyTempPngFolder();

// What Copy puts on the clipboard: the output, its PNG encoding (made once), and the path
// of the temporary file holding those same bytes (empty when it could not be written).
struct CopiedOutput {
    std::shared_ptr<const imaging::Bitmap> output;
    QByteArray png; // shared with the clipboard's form, never copied
    std::string tempPngPath;
    // The temporary file as it was written (its size and time), to tell whether it still
    // holds these bytes when the same output is copied again.
    std::uintmax_t tempSize = 0;
    std::filesystem::file_time_type tempWritten{};
};
// Encodes the output and writes the temporary PNG at `tempPngPath` (none when it is empty or
// cannot be written); nothing when the output cannot be encoded. An `opaque` output is
// encoded without alpha (24-bit), as Save As writes it. `rowsRead`, when given, counts the
// rows as the encoder takes them. A stop asked for through `monitor` (which may be null)
// ends the encoding with nothing, before the temporary file is touched.
std::optional<CopiedOutput> EncodeCopy(std::shared_ptr<const imaging::Bitmap> output,
                                       const std::string& tempPngPath, bool opaque = false,
                                       std::atomic<std::int64_t>* rowsRead = nullptr,
                                       imaging::EncodeMonitor* monitor = nullptr);
// The same copy again: the temporary file is written anew from the bytes already encoded
// only when it is not the one this copy wrote (deleted, replaced by another copy of the
// program, or another path); tempPngPath is empty when it could not be written.
void RefreshTempPng(CopiedOutput& copy, const std::string& tempPngPath);
// The clipboard forms of a copy: the PNG bytes, and the file as a file list for file
// managers. Qt's own image form is added by the window layer.
std::unique_ptr<QMimeData> MakeCopyMimeData(const CopiedOutput& copy);

} // namespace mistrand
