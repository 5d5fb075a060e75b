// Speed of the engine's core steps on a 6000 x 4000 picture (24 megapixels, 96 MB as
// 32-bit pixels). Goals are stated as ratios to BM_Memcpy/24MP of the same run, which
// copies the pixel buffer once: that is the memory traffic any full pass has to pay.

#include "document/Document.h"
#include "engine/EdgeMask.h"
#include "engine/OutputComposer.h"
#include "engine/SourcePicture.h"
#include "imaging/Bitmap.h"
#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "imaging/Parallel.h"
#include "io/PictureTransfer.h"

#include <QMimeData>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

using namespace mistrand;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kEdge = 200;

std::unique_ptr<imaging::Bitmap> MakePhoto() {
    auto bitmap = imaging::Bitmap::Create(kWidth, kHeight, imaging::PixelFormat::Argb32);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap->Row(y));
        for (int x = 0; x < kWidth; ++x) {
            row[x] = 0xFF000000u | static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u);
        }
    }
    return bitmap;
}

const imaging::Bitmap& Photo() {
    static const std::unique_ptr<imaging::Bitmap> photo = MakePhoto();
    return *photo;
}

std::shared_ptr<SourcePicture> PhotoHolder() {
    auto holder = std::make_shared<SourcePicture>();
    holder->LoadArgb(&Photo());
    return holder;
}

void BM_Memcpy(benchmark::State& state) {
    const imaging::Bitmap& photo = Photo();
    const std::size_t bytes = static_cast<std::size_t>(photo.Stride()) * photo.Height();
    std::vector<std::uint8_t> target(bytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), photo.Bits(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_RectangleMask(benchmark::State& state) {
    auto holder = PhotoHolder();
    const std::vector<float> squares = BuildSquareTable(kWidth, kHeight);
    for (auto _ : state) {
        BuildRectangleMask(*holder, kEdge, squares);
        benchmark::ClobberMemory();
    }
}

void BM_EllipseMask(benchmark::State& state) {
    auto holder = PhotoHolder();
    for (auto _ : state) {
        BuildEllipseMask(*holder, kEdge);
        benchmark::ClobberMemory();
    }
}

// The same on one thread: the mask's own work, apart from how many cores share it and
// how much memory bandwidth they find.
void BM_EllipseMaskOneThread(benchmark::State& state) {
    auto holder = PhotoHolder();
    imaging::SetWorkerCount(1);
    for (auto _ : state) {
        BuildEllipseMask(*holder, kEdge);
        benchmark::ClobberMemory();
    }
    imaging::SetWorkerCount(0);
}

void BM_LoadArgb(benchmark::State& state) {
    const imaging::Bitmap& photo = Photo();
    for (auto _ : state) {
        SourcePicture holder;
        benchmark::DoNotOptimize(holder.LoadArgb(&photo));
        benchmark::ClobberMemory();
    }
}

// A cache-missing GetOutput where only the edge colour changed: the mask is cached, so
// this is the clear-and-draw of the whole 24-megapixel canvas.
void BM_Compose(benchmark::State& state) {
    Document doc;
    doc.SetSourcePicture(PhotoHolder());
    doc.SetEdgeWidth(kEdge);
    benchmark::DoNotOptimize(doc.GetOutput().get()); // builds the mask once
    std::uint32_t color = 0xFFFFFFFFu;
    for (auto _ : state) {
        doc.SetMarginsAndColor(doc.CurrentSettings().margins, color);
        color ^= 0x00FFFFFFu; // white and black by turns: every call misses the cache
        benchmark::DoNotOptimize(doc.GetOutput().get());
        benchmark::ClobberMemory();
    }
}

// A composed 24-megapixel result with a transparent edge, as Copy and Save As find it.
Document& ComposedDocument() {
    static Document doc;
    if (!doc.HasSource()) {
        doc.SetSourcePicture(PhotoHolder());
        doc.SetEdgeWidth(kEdge);
        doc.SetMarginsAndColor(doc.CurrentSettings().margins, 0x00FFFFFFu);
        benchmark::DoNotOptimize(doc.GetOutput().get());
    }
    return doc;
}

// Save As after its dialog: the PNG written to a file.
void BM_WritePng(benchmark::State& state) {
    Document& doc = ComposedDocument();
    const std::string path =
        (std::filesystem::temp_directory_path() / "mistrand-bench.png").string();
    std::string reason;
    for (auto _ : state) {
        benchmark::DoNotOptimize(doc.WriteOutputFile(path, reason));
    }
    std::filesystem::remove(path);
}

// Copy after a change: the PNG encoded once, written to the temporary file, and the
// clipboard's forms made from the same bytes. Each round undoes or redoes a step first, so
// every copy meets a new output.
void BM_CopyOutputFirst(benchmark::State& state) {
    Document& doc = ComposedDocument();
    const std::string path =
        (std::filesystem::temp_directory_path() / "mistrand-bench.tmp.png").string();
    bool undone = false;
    for (auto _ : state) {
        undone ? doc.Redo() : doc.Undo();
        undone = !undone;
        const std::optional<CopiedOutput> copy = doc.PrepareCopy(path);
        benchmark::DoNotOptimize(MakeCopyMimeData(*copy).get());
    }
    if (undone) {
        doc.Redo();
    }
    std::filesystem::remove(path);
}

// Copy again with nothing changed: the bytes of the last copy, and its file still there.
void BM_CopyOutput(benchmark::State& state) {
    Document& doc = ComposedDocument();
    const std::string path =
        (std::filesystem::temp_directory_path() / "mistrand-bench.tmp.png").string();
    benchmark::DoNotOptimize(doc.PrepareCopy(path));
    for (auto _ : state) {
        const std::optional<CopiedOutput> copy = doc.PrepareCopy(path);
        benchmark::DoNotOptimize(MakeCopyMimeData(*copy).get());
    }
    std::filesystem::remove(path);
}

// A photo-like picture for the decoders: smooth gradients with a little grain, which
// compresses the way camera pictures do (noise alone would measure only entropy coding).
const imaging::Bitmap& SmoothPhoto() {
    static const std::unique_ptr<imaging::Bitmap> photo = [] {
        auto bitmap = imaging::Bitmap::Create(kWidth, kHeight, imaging::PixelFormat::Argb32);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(bitmap->Row(y));
            for (int x = 0; x < kWidth; ++x) {
                const std::uint32_t grain = (x * 2654435761u ^ y * 40503u) >> 29;
                const std::uint32_t r = (x * 255 / kWidth + grain) & 0xFF;
                const std::uint32_t g = (y * 255 / kHeight + grain) & 0xFF;
                const std::uint32_t b = ((x + y) * 255 / (kWidth + kHeight)) & 0xFF;
                row[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
        return bitmap;
    }();
    return *photo;
}

void DecodeBench(benchmark::State& state, const char* mimeType) {
    const std::vector<std::uint8_t> bytes = *imaging::EncodeToMemory(SmoothPhoto(), mimeType);
    std::string reason;
    for (auto _ : state) {
        benchmark::DoNotOptimize(imaging::DecodeMemory(bytes, reason).get());
    }
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_DecodeJpeg(benchmark::State& state) {
    DecodeBench(state, "image/jpeg");
}

// The quick first picture of the same photo for a 1000 x 700 window: a quarter covers it.
void BM_DecodeReducedJpeg(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = *imaging::EncodeToMemory(SmoothPhoto(), "image/jpeg");
    std::string reason;
    for (auto _ : state) {
        benchmark::DoNotOptimize(imaging::DecodeReducedJpeg(bytes, 1000, 700, reason));
    }
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_DecodePng(benchmark::State& state) {
    DecodeBench(state, "image/png");
}

// Save as JPEG (and mistrand-cli's JPEG output): the output composed band by band as the
// writer asks for it, at quality 90 with optimised tables, 4:2:0.
// The photo with the edge and margins both JPEG benchmarks write.
struct JpegBenchOutput {
    JpegBenchOutput() {
        auto holder = std::make_shared<SourcePicture>();
        holder->LoadArgb(&SmoothPhoto());
        composer.SetSource(holder);
        settings.width = kEdge;
        settings.margins = {16, 16, 16, 16};
    }
    OutputComposer composer;
    EffectSettings settings;
};

void BM_WriteComposedJpeg(benchmark::State& state) {
    JpegBenchOutput bench;
    for (auto _ : state) {
        const std::unique_ptr<imaging::RowSource> rows = bench.composer.Rows(bench.settings, true);
        benchmark::DoNotOptimize(imaging::EncodeToMemory(*rows, "image/jpeg"));
    }
}

// The same file written by libjpeg alone from the composed bitmap, on one core (the way
// the writer used to work): the yardstick for BM_WriteComposedJpeg.
void BM_LibjpegOptimisedJpeg(benchmark::State& state) {
    JpegBenchOutput bench;
    const std::shared_ptr<const imaging::Bitmap> output = bench.composer.Compose(bench.settings);
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = static_cast<JDIMENSION>(output->Width());
        cinfo.image_height = static_cast<JDIMENSION>(output->Height());
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.optimize_coding = TRUE;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            auto* row = const_cast<JSAMPROW>(output->Row(static_cast<int>(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::vector<std::uint8_t> file(buffer, buffer + size);
        std::free(buffer);
        benchmark::DoNotOptimize(file.data());
    }
}

std::vector<std::uint8_t> AdobeRgbBytes() {
    std::ifstream in("/usr/share/color/icc/colord/AdobeRGB1998.icc", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a tagged picture costs when it is opened: reading and checking its profile.
void BM_ProfileFromIcc(benchmark::State& state) {
    const std::vector<std::uint8_t> icc = AdobeRgbBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(imaging::ColorProfile::FromIcc(icc, imaging::ColorModel::Rgb));
    }
}

// The preview's conversion of a level to sRGB: a photo's 1-megapixel level (premultiplied,
// nearly all opaque), on one core.
void BM_DisplayConvert(benchmark::State& state) {
    const auto profile = imaging::ColorProfile::FromIcc(AdobeRgbBytes(), imaging::ColorModel::Rgb);
    if (profile == nullptr) {
        state.SkipWithError("no Adobe RGB profile (install colord-data)");
        return;
    }
    const auto transform = imaging::DisplayTransform::ToSrgb(*profile);
    const imaging::Bitmap& photo = SmoothPhoto();
    const std::size_t count = 1 << 20;
    std::vector<std::uint32_t> level(count);
    std::memcpy(level.data(), photo.Bits(), count * 4);
    for (auto _ : state) {
        transform->Convert(level.data(), level.data(), count, true);
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Memcpy/24MP", BM_Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RectangleMask/24MP", BM_RectangleMask)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EllipseMask/24MP", BM_EllipseMask)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EllipseMask/24MP/OneThread", BM_EllipseMaskOneThread)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadArgb/24MP", BM_LoadArgb)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Compose/24MP", BM_Compose)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WritePng/24MP", BM_WritePng)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WriteComposedJpeg/24MP", BM_WriteComposedJpeg)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_LibjpegOptimisedJpeg/24MP", BM_LibjpegOptimisedJpeg)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DecodeJpeg/24MP", BM_DecodeJpeg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeReducedJpeg/24MP/1000x700", BM_DecodeReducedJpeg)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodePng/24MP", BM_DecodePng)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CopyOutputFirst/24MP", BM_CopyOutputFirst)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CopyOutput/24MP", BM_CopyOutput)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ProfileFromIcc/AdobeRGB", BM_ProfileFromIcc)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DisplayConvert/1MP", BM_DisplayConvert)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
