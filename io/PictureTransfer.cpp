#include "io/PictureTransfer.h"

#include "imaging/Codec.h"
#include "imaging/PackedDib.h"
#include "io/PictureFiles.h"
#include "io/SafeFile.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include <sys/stat.h>
#include <unistd.h>

namespace mistrand {

namespace {

namespace fs = std::filesystem;

// A byte form of 4 GiB or more is refused before anything is done with it.
constexpr std::uint64_t kMaxFormBytes = std::uint64_t{1} << 32;

// The picture bytes a copying program may offer, in the order they are tried.
constexpr std::array<const char*, 8> kPictureByteForms = {"image/png",  "image/jpeg", "image/gif",
                                                          "image/tiff", "image/webp", "image/avif",
                                                          "image/heic", "image/heif"};
constexpr std::array<const char*, 3> kDibForms = {"image/bmp", "image/x-bmp", "image/x-MS-bmp"};

// Sizes in the virtual-file descriptor: a 32-bit count, then one 592-byte record per file
// whose name (260 UTF-16 units) starts 72 bytes in.
constexpr std::size_t kDescriptorSize = 592;
constexpr std::size_t kDescriptorNameOffset = 72;
constexpr std::size_t kDescriptorNameUnits = 260;

std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

// `why` is what went wrong with the last form tried, for the user.
bool LoadInto(const PictureTaker& take, std::unique_ptr<imaging::Bitmap> picture,
              bool fixOrientation, const std::string& decodeReason, std::string& why) {
    if (picture == nullptr || picture->Width() < 1 || picture->Height() < 1) {
        // A form that says nothing (Qt's image form) leaves what an earlier one said.
        if (!decodeReason.empty() || why.empty()) {
            why = decodeReason.empty() ? "no picture in it" : decodeReason;
        }
        return false;
    }
    if (fixOrientation) {
        FixExifOrientation(picture.get());
    }
    if (!take(std::move(picture))) {
        why = "not enough memory for the picture";
        return false;
    }
    return true;
}

std::unique_ptr<imaging::Bitmap> Decode(const QByteArray& bytes, std::string& reason) {
    return imaging::DecodeMemory(Bytes(bytes), reason);
}

// The form's bytes, or nothing when it is not offered or too large.
std::optional<QByteArray> FormBytes(const QMimeData& data, const char* mime, std::string& why) {
    const QString name = QString::fromLatin1(mime);
    if (!data.hasFormat(name)) {
        return std::nullopt;
    }
    QByteArray bytes = data.data(name);
    if (static_cast<std::uint64_t>(bytes.size()) >= kMaxFormBytes) {
        why = std::string(mime) + " of " + std::to_string(bytes.size()) +
              " bytes, more than the limit of " + std::to_string(kMaxFormBytes - 1);
        return std::nullopt;
    }
    return bytes;
}

// The one file name of a virtual-file descriptor, as UTF-8; nothing unless it holds
// exactly one file.
std::optional<std::string> SingleVirtualFileName(const QByteArray& descriptor) {
    const auto bytes = Bytes(descriptor);
    if (bytes.size() < 4 + kDescriptorSize) {
        return std::nullopt;
    }
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    if (count != 1) {
        return std::nullopt;
    }
    std::u16string name;
    const std::uint8_t* units = bytes.data() + 4 + kDescriptorNameOffset;
    for (std::size_t i = 0; i < kDescriptorNameUnits; ++i) {
        const auto unit = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
        if (unit == 0) {
            break;
        }
        name += unit;
    }
    return QString::fromStdU16String(name).toStdString();
}

bool AcquireVirtualFile(const QMimeData& data, const PictureTaker& take,
                        const PictureBytesTaker& takeBytes, std::string& why) {
    const std::optional<QByteArray> descriptor =
        FormBytes(data, transfermime::kFileGroupDescriptor, why);
    if (!descriptor) {
        return false;
    }
    const std::optional<std::string> name = SingleVirtualFileName(*descriptor);
    if (!name) {
        why = "not exactly one file";
        return false;
    }
    if (!HasPictureExtension(*name)) {
        why = *name + " is not a picture file";
        return false;
    }
    if (!take) {
        return true;
    }
    const std::optional<QByteArray> contents = FormBytes(data, transfermime::kFileContents, why);
    if (!contents) {
        return false;
    }
    if (takeBytes && takeBytes(Bytes(*contents), true)) {
        return true;
    }
    std::string reason;
    auto picture = Decode(*contents, reason);
    return LoadInto(take, std::move(picture), true, *name + ": " + reason, why);
}

// Only a local file is ever read; a remote address is never fetched.
bool AcquireFileList(const QMimeData& data, const PictureTaker& take,
                     const PictureBytesTaker& takeBytes, std::string& why) {
    if (!data.hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data.urls();
    if (urls.size() != 1) {
        why = "not exactly one file";
        return false;
    }
    if (!urls.front().isLocalFile()) {
        why = "not a file on this computer";
        return false;
    }
    const std::string path = urls.front().toLocalFile().toStdString();
    if (!HasPictureExtension(path)) {
        why = path + " is not a picture file";
        return false;
    }
    if (!take) {
        return true;
    }
    std::string reason;
    std::unique_ptr<imaging::Bitmap> picture;
    if (const auto bytes = imaging::ReadPictureFile(fs::path(path), reason)) {
        if (takeBytes && takeBytes(*bytes, true)) {
            return true;
        }
        picture = imaging::DecodeMemory(*bytes, reason);
    }
    return LoadInto(take, std::move(picture), true, path + ": " + reason, why);
}

bool AcquirePictureBytes(const QMimeData& data, const PictureTaker& take,
                         const ImageFormReader& imageForm, const PictureBytesTaker& takeBytes,
                         std::string& why) {
    // A picture handed over as a picture has no orientation to fix: it is already upright.
    for (const char* mime : kPictureByteForms) {
        if (const std::optional<QByteArray> bytes = FormBytes(data, mime, why)) {
            if (!take) {
                return true;
            }
            if (takeBytes && takeBytes(Bytes(*bytes), false)) {
                return true;
            }
            std::string reason;
            auto picture = Decode(*bytes, reason);
            if (LoadInto(take, std::move(picture), false, reason, why)) {
                return true;
            }
        }
    }
    if (data.hasImage()) {
        if (!take) {
            return true;
        }
        if (imageForm && LoadInto(take, imageForm(data), false, {}, why)) {
            return true;
        }
    }
    return false;
}

bool AcquireDib(const QMimeData& data, const PictureTaker& take, std::string& why) {
    for (const char* mime : kDibForms) {
        if (const std::optional<QByteArray> bytes = FormBytes(data, mime, why)) {
            if (!take) {
                return true;
            }
            auto picture = imaging::DecodePackedDib(Bytes(*bytes));
            if (LoadInto(take, std::move(picture), false, "damaged or unknown bitmap", why)) {
                return true;
            }
        }
    }
    return false;
}

// A folder only this user can reach: made 0700 when missing; an existing one must be a
// real folder (a link could lead anywhere) owned by this user, and loses any access others
// had.
bool EnsurePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

} // namespace

bool AcquirePicture(const QMimeData& data, const PictureTaker& take, std::string& reason,
                    const ImageFormReader& imageForm, const PictureBytesTaker& takeBytes) {
    std::string why;
    const bool acquired = AcquireVirtualFile(data, take, takeBytes, why) ||
                          AcquireFileList(data, take, takeBytes, why) ||
                          AcquirePictureBytes(data, take, imageForm, takeBytes, why) ||
                          AcquireDib(data, take, why);
    if (!acquired) {
        reason = why.empty() ? "no picture in a form this program reads" : why;
    }
    return acquired;
}

bool OffersPictureForm(const QMimeData& data) {
    const auto offered = [&data](const char* mime) {
        return data.hasFormat(QString::fromLatin1(mime));
    };
    // Only a local file can bring a picture: a remote address is never fetched.
    const auto offersLocalFile = [&data] {
        const QList<QUrl> urls = data.urls();
        return std::any_of(urls.begin(), urls.end(),
                           [](const QUrl& url) { return url.isLocalFile(); });
    };
    return offered(transfermime::kFileGroupDescriptor) || (data.hasUrls() && offersLocalFile()) ||
           data.hasImage() ||
           std::any_of(kPictureByteForms.begin(), kPictureByteForms.end(), offered) ||
           std::any_of(kDibForms.begin(), kDibForms.end(), offered);
}

namespace {

// Where the temporary PNG's folder is, whether or not it exists.
fs::path TempPngFolderIn(const std::optional<fs::path>& runtimeDir, const fs::path& tempDir) {
    if (runtimeDir && !runtimeDir->empty()) {
        return *runtimeDir / "mistrand";
    }
    if (!tempDir.empty()) {
        return tempDir / ("mistrand-" + std::to_string(::geteuid()));
    }
    return {};
}

std::pair<std::optional<fs::path>, fs::path> SessionFolders() {
    std::optional<fs::path> runtimeDir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        runtimeDir = fs::path(runtime);
    }
    std::error_code error;
    const fs::path tempDir = fs::temp_directory_path(error);
    return {runtimeDir, error ? fs::path() : tempDir};
}

} // namespace

std::string TempPngPathIn(const std::optional<fs::path>& runtimeDir, const fs::path& tempDir) {
    const fs::path folder = TempPngFolderIn(runtimeDir, tempDir);
    if (folder.empty() || !EnsurePrivateFolder(folder)) {
        return {};
    }
    return (folder / kTempPngName).string();
}

std::string GetTempPngPath() {
    const auto [runtimeDir, tempDir] = SessionFolders();
    return TempPngPathIn(runtimeDir, tempDir);
}

std::string ExistingTempPngPathIn(const std::optional<fs::path>& runtimeDir,
                                  const fs::path& tempDir) {
    const fs::path folder = TempPngFolderIn(runtimeDir, tempDir);
    struct stat info {};
    if (folder.empty() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return {};
    }
    const fs::path file = folder / kTempPngName;
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    return file.string();
}

std::string ExistingTempPngPath() {
    const auto [runtimeDir, tempDir] = SessionFolders();
    return ExistingTempPngPathIn(runtimeDir, tempDir);
}

void CleanUpTempPng(const QMimeData* clipboard, const std::string& tempPngPath) {
    if (tempPngPath.empty()) {
        return;
    }
    if (clipboard != nullptr && clipboard->hasUrls()) {
        const QList<QUrl> urls = clipboard->urls();
        if (!urls.isEmpty() && urls.front().isLocalFile() &&
            urls.front().toLocalFile().toStdString() == tempPngPath) {
            return; // another program may still paste it
        }
    }
    ::unlink(tempPngPath.c_str());
}

void RemoveEmptyTempPngFolderIn(const std::optional<fs::path>& runtimeDir,
                                const fs::path& tempDir) {
    const fs::path folder = TempPngFolderIn(runtimeDir, tempDir);
    struct stat info {};
    if (folder.empty() || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return;
    }
    ::rmdir(folder.c_str()); // refused while anything is in it
}

void RemoveEmptyTempPngFolder() {
    const auto [runtimeDir, tempDir] = SessionFolders();
    RemoveEmptyTempPngFolderIn(runtimeDir, tempDir);
}

namespace {

// Writes the copy's bytes to the temporary file and notes what the file looks like after.
void WriteTempPng(CopiedOutput& copy, const std::string& tempPngPath) {
    copy.tempPngPath.clear();
    // Written under a new name and renamed over the fixed one: a program pasting the file
    // never reads half a picture, and two running copies never mix their bytes.
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(copy.png.constData()),
        static_cast<std::size_t>(copy.png.size()));
    std::string reason; // a copy that cannot be written is offered without its file
    if (tempPngPath.empty()) {
        return;
    }
    if (!WriteFileReplacing(tempPngPath, bytes, reason)) {
        // Another running copy that left may have removed the folder, empty a moment ago.
        const fs::path folder = fs::path(tempPngPath).parent_path();
        if (fs::exists(folder) || !EnsurePrivateFolder(folder) ||
            !WriteFileReplacing(tempPngPath, bytes, reason)) {
            return;
        }
    }
    std::error_code error;
    copy.tempSize = fs::file_size(tempPngPath, error);
    copy.tempWritten = fs::last_write_time(tempPngPath, error);
    copy.tempPngPath = tempPngPath;
}

} // namespace

std::optional<CopiedOutput> EncodeCopy(std::shared_ptr<const imaging::Bitmap> output,
                                       const std::string& tempPngPath, bool opaque,
                                       std::atomic<std::int64_t>* rowsRead,
                                       imaging::EncodeMonitor* monitor) {
    if (output == nullptr) {
        return std::nullopt;
    }
    CopiedOutput copy;
    copy.output = std::move(output);
    const imaging::SharedBitmapRows bitmapRows(copy.output, opaque);
    std::atomic<std::int64_t> uncounted{0};
    const imaging::CountedRows rows(bitmapRows, rowsRead != nullptr ? *rowsRead : uncounted);
    copy.png.reserve(static_cast<qsizetype>(imaging::UncompressedSize(rows)));
    imaging::AdviseHugePages(copy.png.data(), static_cast<std::size_t>(copy.png.capacity()));
    imaging::EncodeOptions options;
    options.monitor = monitor;
    const bool encoded = imaging::EncodeToWriter(
        rows, transfermime::kPng,
        [&copy](std::span<const std::uint8_t> bytes) {
            copy.png.append(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<qsizetype>(bytes.size()));
            return true;
        },
        options);
    // The temporary file may be the one the clipboard offers now: a stopped copy leaves it.
    if (!encoded || imaging::StopRequested(monitor)) {
        return std::nullopt;
    }
    WriteTempPng(copy, tempPngPath);
    return copy;
}

void RefreshTempPng(CopiedOutput& copy, const std::string& tempPngPath) {
    if (!copy.tempPngPath.empty() && copy.tempPngPath == tempPngPath) {
        // The file's time has nanoseconds here: another copy of the program writing the
        // same name between our two copies leaves a different time, even at the same size.
        std::error_code sizeError;
        std::error_code timeError;
        const std::uintmax_t size = fs::file_size(tempPngPath, sizeError);
        const fs::file_time_type written = fs::last_write_time(tempPngPath, timeError);
        if (!sizeError && !timeError && size == copy.tempSize && written == copy.tempWritten) {
            return;
        }
    }
    WriteTempPng(copy, tempPngPath);
}

std::unique_ptr<QMimeData> MakeCopyMimeData(const CopiedOutput& copy) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(transfermime::kPng), copy.png);
    if (!copy.tempPngPath.empty()) {
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(copy.tempPngPath));
        data->setUrls({url});
        data->setData(QString::fromLatin1(transfermime::kGnomeCopiedFiles),
                      QByteArrayLiteral("copy\n") + url.toEncoded());
    }
    return data;
}

} // namespace mistrand
