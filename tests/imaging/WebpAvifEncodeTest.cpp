// WebP and AVIF files as we write them (and JPEG's quality): alpha kept exactly, colours
// close at the default quality and exact when lossless, the profile carried, opaque rows
// written without alpha, the same bytes whatever the number of cores, failures reported.

#include "imaging/Codec.h"
#include "imaging/CodecBackends.h"
#include "imaging/Parallel.h"
#include "imaging/RowSource.h"
#include "support/TestSupport.h"

#include <avif/avif.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace mistrand;

namespace {

using testsupport::Noise;
using testsupport::Workers;

using imaging::EncodeOptions;
using testsupport::MakeArgb;
using testsupport::Pixels;
using Bytes = std::vector<std::uint8_t>;

// A faded photo in small: smooth colours with a little grain, a soft alpha edge from 0 at the
// left to opaque, and a fully transparent top band whose colours are not black.
std::uint32_t FadedPhoto(int x, int y) {
    const std::uint32_t grain = Noise(x, y) >> 29;
    const std::uint32_t r = (40 + static_cast<std::uint32_t>(x) * 2 + grain) & 0xFF;
    const std::uint32_t g = (200 - static_cast<std::uint32_t>(y) + grain) & 0xFF;
    const std::uint32_t b = (60 + static_cast<std::uint32_t>(x + y)) & 0xFF;
    const std::uint32_t a = y < 4 ? 0 : static_cast<std::uint32_t>(std::min(x * 8, 255));
    return a << 24 | r << 16 | g << 8 | b;
}

EncodeOptions Quality(int quality) {
    EncodeOptions options;
    options.quality = quality;
    return options;
}

EncodeOptions Lossless() {
    EncodeOptions options;
    options.lossless = true;
    return options;
}

Bytes Encode(const imaging::RowSource& rows, std::string_view mime, EncodeOptions options = {}) {
    const auto bytes = imaging::EncodeToMemory(rows, mime, options);
    EXPECT_TRUE(bytes) << mime;
    return bytes.value_or(Bytes{});
}

Bytes Encode(const imaging::Bitmap& bitmap, std::string_view mime, EncodeOptions options = {}) {
    return Encode(imaging::BitmapRows(bitmap), mime, options);
}

// How far the colours came back, over the pixels that are not fully transparent.
struct ColourError {
    int maxAbs = 0;
    double psnr = 0;
};
ColourError CompareColours(const imaging::Bitmap& expected, const imaging::Bitmap& actual) {
    ColourError error;
    double squares = 0;
    long samples = 0;
    for (int y = 0; y < expected.Height(); ++y) {
        for (int x = 0; x < expected.Width(); ++x) {
            const std::uint32_t e = *expected.GetPixel(x, y);
            const std::uint32_t a = *actual.GetPixel(x, y);
            if (e >> 24 == 0) {
                continue;
            }
            for (int shift = 0; shift < 24; shift += 8) {
                const int d =
                    static_cast<int>(e >> shift & 0xFF) - static_cast<int>(a >> shift & 0xFF);
                error.maxAbs = std::max(error.maxAbs, std::abs(d));
                squares += d * d;
                ++samples;
            }
        }
    }
    error.psnr = squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * samples / squares);
    return error;
}

std::vector<std::uint8_t> Alphas(const imaging::Bitmap& bitmap) {
    std::vector<std::uint8_t> alphas;
    for (const std::uint32_t p : Pixels(bitmap)) {
        alphas.push_back(static_cast<std::uint8_t>(p >> 24));
    }
    return alphas;
}

TEST(WebpEncode, LosslessRoundTripsEveryByteEvenUnderFullTransparency) {
    for (const auto& picture :
         {MakeArgb(61, 37, FadedPhoto), MakeArgb(16, 9, testsupport::PatternPixel)}) {
        const Bytes webp = Encode(*picture, "image/webp", Lossless());
        ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
        const auto back = testsupport::Decode(webp);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Pixels(*back), Pixels(*picture));
    }
}

// The file libwebp writes when it converts the whole ARGB picture itself, at our lossy
// settings: the bytes our band-by-band conversion must give.
Bytes WholePictureWebp(const imaging::Bitmap& bitmap, bool opaque) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 90));
    config.method = 2;
    config.alpha_compression = 1;
    config.alpha_quality = 100;
    config.alpha_filtering = 1;
    config.thread_level = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = bitmap.Width();
    picture.height = bitmap.Height();
    const auto import = opaque ? WebPPictureImportBGRX : WebPPictureImportBGRA;
    EXPECT_TRUE(import(&picture, bitmap.Bits(), bitmap.Stride()));
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    Bytes out(memory.mem, memory.mem + memory.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&memory);
    return out;
}

TEST(WebpEncode, LossyFilesAreThoseOfTheWholePictureConvertedAtOnce) {
    // Transparent only from row 130 on: the first bands of rows have no alpha of their own.
    const auto transparentBelow = [](int x, int y) {
        const std::uint32_t a = y < 130 ? 255 : static_cast<std::uint32_t>(std::min(x * 8, 255));
        return a << 24 | (FadedPhoto(x, y) & 0xFFFFFF);
    };
    const auto opaquePhoto = [](int x, int y) { return 0xFF000000 | FadedPhoto(x, y); };
    struct Case {
        const char* name;
        std::unique_ptr<imaging::Bitmap> picture;
        bool opaque;
    };
    Case cases[] = {
        {"odd sides", MakeArgb(61, 37, FadedPhoto), false},
        {"several bands, an odd last one", MakeArgb(150, 131, FadedPhoto), false},
        {"alpha in the last band only", MakeArgb(40, 200, transparentBelow), false},
        {"alpha said but every pixel opaque", MakeArgb(33, 140, opaquePhoto), false},
        {"opaque rows over stray alpha bytes", MakeArgb(70, 129, FadedPhoto), true},
        {"one pixel", MakeArgb(1, 1, FadedPhoto), false},
        {"one row", MakeArgb(97, 1, FadedPhoto), false},
        {"one column", MakeArgb(1, 97, FadedPhoto), false},
    };
    for (const Case& c : cases) {
        const Bytes ours = Encode(imaging::BitmapRows(*c.picture, c.opaque), "image/webp");
        EXPECT_EQ(ours, WholePictureWebp(*c.picture, c.opaque)) << c.name;
    }
}

TEST(AvifEncode, LosslessRoundTripsEveryByteEvenUnderFullTransparency) {
    const auto picture = MakeArgb(61, 37, FadedPhoto);
    const Bytes avif = Encode(*picture, "image/avif", Lossless());
    const auto back = testsupport::Decode(avif);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Pixels(*back), Pixels(*picture));
}

// The default lossy settings keep alpha exactly and the colours within these bounds where
// they can be seen (alpha above 0), measured on the faded photo above (WebP: largest error
// 9, 40.75 dB; AVIF: 7, 41.93 dB); any quality keeps alpha exact.
TEST(LossyEncode, DefaultKeepsAlphaExactlyAndColoursClose) {
    struct Case {
        const char* mime;
        int maxAbs;
        double minPsnr;
    };
    const Case cases[] = {
        {"image/webp", 12, 39.5}, // measured 9, 40.75 dB
        {"image/avif", 10, 40.5}, // measured 7, 41.93 dB
    };
    const auto picture = MakeArgb(96, 64, FadedPhoto);
    for (const Case& c : cases) {
        for (const EncodeOptions& options : {EncodeOptions{}, Quality(0)}) {
            const auto back = testsupport::Decode(Encode(*picture, c.mime, options));
            ASSERT_NE(back, nullptr) << c.mime;
            EXPECT_EQ(Alphas(*back), Alphas(*picture)) << c.mime;
            if (!options.quality) {
                const ColourError error = CompareColours(*picture, *back);
                EXPECT_LE(error.maxAbs, c.maxAbs) << c.mime;
                EXPECT_GE(error.psnr, c.minPsnr) << c.mime;
            }
        }
    }
}

// Quality trades bytes for colours: each step up gives a larger file whose colours are
// closer, and the default sits between 50 and 100.
TEST(LossyEncode, HigherQualityGivesLargerFilesAndCloserColours) {
    const auto picture = MakeArgb(96, 64, FadedPhoto);
    for (const char* mime : {"image/jpeg", "image/webp", "image/avif"}) {
        std::size_t lastSize = 0;
        double lastPsnr = 0;
        for (const EncodeOptions& options :
             {Quality(20), Quality(50), EncodeOptions{}, Quality(100)}) {
            const Bytes file = Encode(*picture, mime, options);
            const auto back = testsupport::Decode(file);
            ASSERT_NE(back, nullptr) << mime;
            const double psnr = CompareColours(*picture, *back).psnr;
            EXPECT_GT(file.size(), lastSize) << mime << " " << options.quality.value_or(-1);
            EXPECT_GT(psnr, lastPsnr) << mime << " " << options.quality.value_or(-1);
            lastSize = file.size();
            lastPsnr = psnr;
        }
    }
}

TEST(JpegEncode, DefaultIsTheFileOfBeforeAndQualityChangesIt) {
    const auto picture = MakeArgb(96, 64, FadedPhoto);
    const Bytes byDefault = Encode(*picture, "image/jpeg");
    // What this picture gave before JPEG had a quality to set.
    EXPECT_EQ(byDefault.size(), 1084u);
    EXPECT_EQ(crc32(0, byDefault.data(), static_cast<uInt>(byDefault.size())), 0xE52C4ADFu);
    EXPECT_EQ(Encode(*picture, "image/jpeg", Quality(90)), byDefault);
    EXPECT_NE(Encode(*picture, "image/jpeg", Quality(89)), byDefault);
    // Lossless means nothing to JPEG.
    EXPECT_EQ(Encode(*picture, "image/jpeg", Lossless()), byDefault);
}

TEST(Encode, TheProfileGoesWithTheFile) {
    const Bytes icc = testsupport::SystemProfile("colord/AdobeRGB1998.icc");
    auto picture = MakeArgb(40, 30, FadedPhoto);
    picture->SetProfile(imaging::ColorProfile::FromIcc(icc, imaging::ColorModel::Rgb));
    ASSERT_NE(picture->Profile(), nullptr);
    for (const char* mime : {"image/webp", "image/avif"}) {
        for (const EncodeOptions& options : {EncodeOptions{}, Lossless()}) {
            for (const bool opaque : {false, true}) {
                const auto back = testsupport::Decode(
                    Encode(imaging::BitmapRows(*picture, opaque), mime, options));
                ASSERT_NE(back, nullptr) << mime;
                ASSERT_NE(back->Profile(), nullptr) << mime;
                EXPECT_EQ(back->Profile()->Icc(), icc) << mime;
            }
        }
        // Without one the file names sRGB or nothing, and reads back untagged.
        const auto untagged = testsupport::Decode(Encode(*MakeArgb(40, 30, FadedPhoto), mime));
        ASSERT_NE(untagged, nullptr) << mime;
        EXPECT_EQ(untagged->Profile(), nullptr) << mime;
    }
}

// Whether the file carries an alpha channel, as the format's own library reads it.
bool FileHasAlpha(std::string_view mime, const Bytes& file) {
    if (mime == "image/webp") {
        WebPBitstreamFeatures features{};
        EXPECT_EQ(WebPGetFeatures(file.data(), file.size(), &features), VP8_STATUS_OK);
        return features.has_alpha != 0;
    }
    avifDecoder* decoder = avifDecoderCreate();
    EXPECT_EQ(avifDecoderSetIOMemory(decoder, file.data(), file.size()), AVIF_RESULT_OK);
    EXPECT_EQ(avifDecoderParse(decoder), AVIF_RESULT_OK);
    const bool alpha = decoder->alphaPresent != 0;
    avifDecoderDestroy(decoder);
    return alpha;
}

TEST(Encode, OpaqueRowsAreWrittenWithoutAlpha) {
    const auto picture = MakeArgb(40, 30, FadedPhoto);
    for (const char* mime : {"image/webp", "image/avif"}) {
        for (const EncodeOptions& options : {EncodeOptions{}, Lossless()}) {
            EXPECT_TRUE(FileHasAlpha(mime, Encode(*picture, mime, options))) << mime;
            const Bytes opaque = Encode(imaging::BitmapRows(*picture, true), mime, options);
            EXPECT_FALSE(FileHasAlpha(mime, opaque)) << mime;
            const auto back = testsupport::Decode(opaque);
            ASSERT_NE(back, nullptr) << mime;
            for (const std::uint8_t alpha : Alphas(*back)) {
                ASSERT_EQ(alpha, 255) << mime;
            }
        }
    }
}

TEST(Encode, FilesAreTheSameWhateverTheNumberOfCores) {
    // Large enough that every core gets rows to read and convert.
    const auto picture = MakeArgb(800, 600, FadedPhoto);
    const std::pair<const char*, EncodeOptions> formats[] = {
        {"image/png", {}},          {"image/jpeg", {}}, {"image/webp", {}},
        {"image/webp", Lossless()}, {"image/avif", {}}, {"image/avif", Lossless()},
    };
    for (const auto& format : formats) {
        const char* const mime = format.first;
        const EncodeOptions& options = format.second;
        const Bytes one = [&] {
            Workers workers(1);
            return Encode(*picture, mime, options);
        }();
        for (const int count : {2, 3}) {
            Workers workers(count);
            EXPECT_EQ(Encode(*picture, mime, options), one) << mime << " on " << count << " cores";
        }
    }
}

TEST(AvifEncode, FilesAreTheSameWhateverTheNumberOfLibaomThreads) {
    // libaom codes a picture differently on one thread than on several when it splits its
    // work by rows; with tiles alone it does not. 4.1 megapixels: two tiles.
    const auto picture = MakeArgb(2304, 1800, FadedPhoto);
    const auto encode = [&](int threads) {
        Bytes out;
        EXPECT_TRUE(imaging::detail::EncodeAvifRows(
            imaging::BitmapRows(*picture), {},
            [&out](std::span<const std::uint8_t> bytes) {
                out.insert(out.end(), bytes.begin(), bytes.end());
                return true;
            },
            threads));
        return out;
    };
    const Bytes single = encode(1);
    for (const int threads : {2, 5}) {
        EXPECT_EQ(encode(threads), single) << threads << " threads";
    }
}

// The rows of a bitmap, noting which were read and when the writer said it was past the
// last one.
class WatchedRows : public imaging::RowSource {
public:
    explicit WatchedRows(const imaging::Bitmap& bitmap)
        : m_rows(bitmap), m_read(static_cast<std::size_t>(bitmap.Height())) {}
    int Width() const override { return m_rows.Width(); }
    int Height() const override { return m_rows.Height(); }
    bool HasAlpha() const override { return m_rows.HasAlpha(); }
    void ReadRows(int first, int count, std::uint8_t* out, std::size_t stride) const override {
        m_rows.ReadRows(first, count, out, stride);
        const std::lock_guard lock(m_mutex);
        m_readAfterRelease = m_readAfterRelease || m_releases > 0;
        for (int y = first; y < first + count; ++y) {
            m_read[static_cast<std::size_t>(y)] = true;
        }
    }
    void ReleaseBefore(int row) const override {
        const std::lock_guard lock(m_mutex);
        if (row >= Height()) {
            ++m_releases;
            m_allReadAtRelease =
                std::all_of(m_read.begin(), m_read.end(), [](bool r) { return r; });
        }
    }
    int Releases() const { return m_releases; }
    bool AllReadAtRelease() const { return m_allReadAtRelease; }
    bool ReadAfterRelease() const { return m_readAfterRelease; }

private:
    imaging::BitmapRows m_rows;
    mutable std::mutex m_mutex;
    mutable std::vector<bool> m_read;
    mutable int m_releases = 0;
    mutable bool m_allReadAtRelease = false;
    mutable bool m_readAfterRelease = false;
};

TEST(Encode, WebpAndAvifSayTheyArePastTheLastRowOnceTheyHaveReadEveryRow) {
    // Both read every row into their own planes before they encode: what the rows come from
    // can go then. The hint changes nothing in the file.
    const auto picture = MakeArgb(300, 200, FadedPhoto);
    for (const char* mime : {"image/webp", "image/avif"}) {
        for (const EncodeOptions& options : {EncodeOptions{}, Lossless()}) {
            SCOPED_TRACE(std::string(mime) + (options.lossless ? " lossless" : " lossy"));
            const WatchedRows rows(*picture);
            const Bytes watched = Encode(rows, mime, options);
            EXPECT_EQ(rows.Releases(), 1);
            EXPECT_TRUE(rows.AllReadAtRelease());
            EXPECT_FALSE(rows.ReadAfterRelease());
            EXPECT_EQ(watched, Encode(imaging::BitmapRows(*picture), mime, options));
        }
    }
}

// Rows whose reading runs out of memory.
class FailingRows : public imaging::RowSource {
public:
    FailingRows(int width, int height) : m_width(width), m_height(height) {}
    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool HasAlpha() const override { return true; }
    void ReadRows(int, int, std::uint8_t*, std::size_t) const override { throw std::bad_alloc(); }

private:
    int m_width;
    int m_height;
};

TEST(Encode, FailuresAreReportedNotThrown) {
    const auto picture = MakeArgb(40, 30, FadedPhoto);
    const imaging::ByteWriter refuses = [](std::span<const std::uint8_t>) { return false; };
    const imaging::ByteWriter takes = [](std::span<const std::uint8_t>) { return true; };
    for (const char* mime : {"image/webp", "image/avif"}) {
        for (const EncodeOptions& options : {EncodeOptions{}, Lossless()}) {
            EXPECT_FALSE(
                imaging::EncodeToWriter(imaging::BitmapRows(*picture), mime, refuses, options))
                << mime;
            EXPECT_FALSE(imaging::EncodeToWriter(FailingRows(40, 30), mime, takes, options))
                << mime;
            EXPECT_FALSE(imaging::EncodeToWriter(FailingRows(0, 30), mime, takes, options)) << mime;
            EXPECT_FALSE(
                imaging::EncodeToWriter(FailingRows(1 << 15, 1 << 14), mime, takes, options))
                << mime;
        }
    }
    // WebP's sides end at 16383 pixels; AVIF goes on.
    const auto wide = MakeArgb(16384, 1, FadedPhoto);
    EXPECT_FALSE(imaging::EncodeToMemory(*wide, "image/webp"));
    EXPECT_TRUE(imaging::EncodeToMemory(*wide, "image/avif"));
}

} // namespace
