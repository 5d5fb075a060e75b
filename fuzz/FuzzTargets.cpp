#include "fuzz/FuzzTargets.h"

#include "imaging/CodecBackends.h"
#include "imaging/ColorProfile.h"
#include "imaging/ExifOrientation.h"
#include "imaging/PackedDib.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mistrand {

namespace fuzzing {

namespace {

// A decoded picture is walked whole, so a bitmap whose rows do not lie inside its memory
// shows up under AddressSanitizer. (Rows a decoder never wrote are a matter for
// MemorySanitizer, which needs every library rebuilt with it; these builds do not use it.)
void Touch(const imaging::Bitmap* bitmap) {
    if (bitmap == nullptr) {
        return;
    }
    volatile std::uint8_t sum = 0;
    for (int y = 0; y < bitmap->Height(); ++y) {
        const std::uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < bitmap->Stride(); x += 64) {
            sum = static_cast<std::uint8_t>(sum + row[x]);
        }
    }
}

template <auto kDecode> void WithReason(std::span<const std::uint8_t> data) {
    std::string reason;
    Touch(kDecode(data, reason).get());
}

// A profile as a picture of each model would bring it, and what is made of a kept one:
// the preview's conversion and the CMYK decoder's.
void Profile(std::span<const std::uint8_t> data) {
    for (const imaging::ColorModel model :
         {imaging::ColorModel::Rgb, imaging::ColorModel::Gray, imaging::ColorModel::Cmyk}) {
        const auto profile = imaging::ColorProfile::FromIcc(data, model);
        if (profile == nullptr) {
            continue;
        }
        if (const auto display = imaging::DisplayTransform::ToSrgb(*profile)) {
            std::uint32_t pixels[4] = {0xFF000000u, 0xFFFFFFFFu, 0x80402010u, 0x00000000u};
            display->Convert(pixels, pixels, 4, false);
            display->Convert(pixels, pixels, 4, true);
        }
        if (const auto cmyk = imaging::CmykTransform::ToSrgb(*profile, true)) {
            const std::uint8_t inks[8] = {0, 0, 0, 0, 255, 128, 64, 32};
            std::uint8_t out[8];
            cmyk->Convert(inks, out, 2);
        }
    }
}

// The reduced JPEG decode, at a cover that makes it pick 1/8 for any picture larger than
// 1 x 1, and at a window-like one that picks 1/2 or 1/4 for pictures a few hundred pixels
// across.
void ReducedJpeg(std::span<const std::uint8_t> data) {
    for (const int cover : {1, 100}) {
        std::string reason;
        if (const auto reduced = imaging::DecodeReducedJpeg(data, cover, cover, reason)) {
            Touch(reduced->bitmap.get());
        }
    }
}

// A file read by rows, held against the whole decode: a file the reader reads must give the
// whole decode's rows, and none the whole decode refuses may give its last row. A
// difference aborts, so the fuzzer reports it like any other fault.
template <class Reader, auto kDecode> void RowsAgainstWhole(std::span<const std::uint8_t> data) {
    std::string reason;
    const auto whole = kDecode(data, reason);
    Reader reader(std::make_unique<imaging::MemoryByteStream>(data));
    if (!reader.Start(reason)) {
        return;
    }
    if (whole != nullptr &&
        (reader.Width() != whole->Width() || reader.Height() != whole->Height())) {
        std::abort();
    }
    const std::size_t rowBytes = static_cast<std::size_t>(reader.Width()) * 4;
    std::vector<std::uint8_t> row(rowBytes);
    for (int y = 0; y < reader.Height(); ++y) {
        if (!reader.ReadRow(row.data(), reason)) {
            if (whole != nullptr) {
                std::abort();
            }
            return;
        }
        if (whole != nullptr && std::memcmp(row.data(), whole->Row(y), rowBytes) != 0) {
            std::abort();
        }
    }
    if (whole == nullptr) {
        std::abort();
    }
}

} // namespace

const std::vector<NamedTarget>& Targets() {
    using enum Corpus::Base;
    static const std::vector<NamedTarget> targets = {
        {"png", WithReason<imaging::detail::DecodePng>, {{TestData, "pngsuite", ".png"}}},
        {"jpeg", WithReason<imaging::detail::DecodeJpeg>, {{TestData, "exif-orientation", ".jpg"}}},
        {"jpeg-reduced",
         ReducedJpeg,
         {{SourceTree, "fuzz/seeds/jpeg", ""}, {TestData, "exif-orientation", ".jpg"}}},
        {"jpeg-rows",
         RowsAgainstWhole<imaging::detail::JpegRowReader, imaging::detail::DecodeJpeg>,
         {{SourceTree, "fuzz/seeds/jpeg", ""}, {TestData, "exif-orientation", ".jpg"}}},
        {"png-rows",
         RowsAgainstWhole<imaging::detail::PngRowReader, imaging::detail::DecodePng>,
         {{TestData, "pngsuite", ".png"}}},
        {"tiff-rows",
         RowsAgainstWhole<imaging::detail::TiffRowReader, imaging::detail::DecodeTiff>,
         {}},
        {"bmp-rows",
         RowsAgainstWhole<imaging::detail::BmpRowReader, imaging::detail::DecodeBmp>,
         {{TestData, "bmpsuite", ".bmp"}}},
        {"gif", WithReason<imaging::detail::DecodeGif>, {}},
        {"tiff", WithReason<imaging::detail::DecodeTiff>, {}},
        {"webp", WithReason<imaging::detail::DecodeWebp>, {}},
        // Every HEIF-family file, AVIF included, as DecodeMemory takes them.
        {"heif",
         WithReason<imaging::detail::DecodeHeif>,
         {{SourceTree, "tests/data", ".heic"}, {SourceTree, "fuzz/seeds/avif", ""}}},
        // AVIF through libavif alone (and libheif for AVIF files whose ispe is turned).
        {"avif", WithReason<imaging::detail::DecodeAvif>, {{SourceTree, "tests/data", ".avif"}}},
        {"bmp", WithReason<imaging::detail::DecodeBmp>, {{TestData, "bmpsuite", ".bmp"}}},
        {"dib",
         [](std::span<const std::uint8_t> data) { Touch(imaging::DecodePackedDib(data).get()); },
         {{TestData, "bmpsuite", ".bmp"}}},
        {"exif",
         [](std::span<const std::uint8_t> data) { (void)imaging::ReadExifOrientation(data); },
         {{TestData, "exif-orientation", ".jpg"},
          {TestData, "pngsuite", ".png"},
          {SourceTree, "fuzz/seeds/tiff", ""},
          {SourceTree, "fuzz/seeds/webp", ""}}},
        {"icc", Profile, {{SourceTree, "tests/data", ".icc"}}},
    };
    return targets;
}

std::vector<InputFolder> InputFolders(const NamedTarget& target,
                                      const std::filesystem::path& sourceTree,
                                      const std::optional<std::filesystem::path>& testData) {
    std::vector<InputFolder> folders = {
        {sourceTree / "fuzz" / "seeds" / target.name, {}},
        {sourceTree / "fuzz" / "regressions" / target.name, {}},
    };
    for (const Corpus& corpus : target.corpora) {
        if (corpus.base == Corpus::Base::SourceTree) {
            folders.push_back({sourceTree / corpus.folder, corpus.extension});
        } else if (testData) {
            folders.push_back({*testData / corpus.folder, corpus.extension});
        }
    }
    return folders;
}

} // namespace fuzzing

} // namespace mistrand
