// Speed of the preview on a 50-megapixel (8660 x 5774) picture in a 1000 x 700 client at the
// fit zoom:
//   BM_PaintFit: one paint, the picture prepared once, against the same with a 1-megapixel
//     picture; a paint should cost about the same for both (goal: at most 2 times).
//   BM_ChangeToPaint: a change of shape as the window carries it out (history, the mask,
//     the output's rows composed into the preview's levels, one paint), against
//     BM_Memcpy/50MP, one copy of the picture's 200 MB.
//   BM_DragFrame: one position of the width slider while it moves, to its painted preview:
//     the stand-in composed at the size the fit zoom draws, against BM_Memcpy/50MP (goal:
//     at most 40 ms on the development machine). The picture's reduction, made once when
//     the first movement starts, is left out.
//   BM_OpenToPaint: a 50-megapixel JPEG opened through the first paint, against
//     BM_PlainJpegDecode/50MP, libjpeg-turbo decoding the same file row by row into one
//     row buffer as a command-line decoder writing nowhere would.
//   BM_OpenToFirstPaint: the same JPEG opened as the window opens it (a preview of 1000 x
//     700 to cover) to its first painted preview, drawn from the reduced decode while the
//     full decode goes on on the other core; goal: at most 1.5 x BM_PlainJpegDecode/50MP.
//   .../AdobeRGB: the same with the picture tagged Adobe RGB (1998), so the preview shows
//     it converted to sRGB; goal: at most 10 % slower than untagged.

#include "document/Document.h"
#include "imaging/Bitmap.h"
#include "imaging/Codec.h"
#include "imaging/ColorProfile.h"
#include "view/CheckerPattern.h"
#include "view/PreviewRenderer.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace mistrand;

namespace {

constexpr int kClientWidth = 1000;
constexpr int kClientHeight = 700;
constexpr int kMargin = 10;

// Straight ARGB with varied colours and alpha ramping to 0 over the outer 5 % of each side.
std::shared_ptr<const imaging::Bitmap> MakePicture(int width, int height) {
    std::shared_ptr<imaging::Bitmap> bitmap =
        imaging::Bitmap::CreateUninitialised(width, height, imaging::PixelFormat::Argb32);
    const int fadeX = std::max(1, width / 20);
    const int fadeY = std::max(1, height / 20);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap->Row(y));
        const int edgeY = std::min(y, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const int edgeX = std::min(x, width - 1 - x);
            const int alpha = std::min({255, edgeX * 255 / fadeX, edgeY * 255 / fadeY});
            const std::uint32_t color = (static_cast<std::uint32_t>(x) * 2654435761u ^
                                         static_cast<std::uint32_t>(y) * 40503u) &
                                        0x00FFFFFFu;
            row[x] = static_cast<std::uint32_t>(alpha) << 24 | color;
        }
    }
    return bitmap;
}

float FitZoom(int width, int height) {
    const float zoom =
        std::min((kClientWidth - 2 * kMargin) * 100.0f / static_cast<float>(width),
                 (kClientHeight - 2 * kMargin) * 100.0f / static_cast<float>(height));
    return std::clamp(zoom, 5.0f, 100.0f);
}

// One picture with its renderer, prepared once: the benchmark library calls a benchmark
// function several times while it settles the iteration count.
struct Prepared {
    std::shared_ptr<const imaging::Bitmap> picture;
    PreviewRenderer renderer;
};

Prepared& PreparedFor(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<Prepared>> prepared;
    std::unique_ptr<Prepared>& entry = prepared[{width, height}];
    if (!entry) {
        entry = std::make_unique<Prepared>();
        entry->picture = MakePicture(width, height);
        entry->renderer.SetPicture(entry->picture);
    }
    return *entry;
}

// A paint of the client at its fit zoom, on a screen of `ratio` device pixels per logical
// one: the target has that many times the pixels each way.
void PaintFit(benchmark::State& state, int width, int height, double ratio = 1.0) {
    PreviewRenderer& renderer = PreparedFor(width, height).renderer;
    std::vector<std::shared_ptr<CheckerPattern>> patterns;
    InitCheckerPatterns(patterns);
    QImage target(static_cast<int>(std::ceil(kClientWidth * ratio)),
                  static_cast<int>(std::ceil(kClientHeight * ratio)),
                  QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    const float zoom = FitZoom(width, height);
    const float originX = kClientWidth / 2.0f;
    const float originY = kClientHeight / 2.0f;
    for (auto _ : state) {
        renderer.Paint(target, kClientWidth, kClientHeight, *patterns.front(), zoom, originX,
                       originY);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    state.counters["zoom"] = zoom;
}

constexpr int kLargeWidth = 8660;
constexpr int kLargeHeight = 5774;

// A photo-like opaque picture: smooth gradients with a little grain.
std::unique_ptr<imaging::Bitmap> MakePhoto(int width, int height) {
    auto bitmap = imaging::Bitmap::Create(width, height, imaging::PixelFormat::Argb32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap->Row(y));
        for (int x = 0; x < width; ++x) {
            const std::uint32_t grain = (static_cast<std::uint32_t>(x) * 2654435761u ^
                                         static_cast<std::uint32_t>(y) * 40503u) >>
                                        29;
            const std::uint32_t r = (static_cast<std::uint32_t>(x) * 255 / width + grain) & 0xFF;
            const std::uint32_t g = (static_cast<std::uint32_t>(y) * 255 / height + grain) & 0xFF;
            const std::uint32_t b =
                (static_cast<std::uint32_t>(x + y) * 255 / (width + height)) & 0xFF;
            row[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return bitmap;
}

void PaintAtFit(PreviewRenderer& renderer, QImage& target, int width, int height) {
    static std::vector<std::shared_ptr<CheckerPattern>> patterns;
    if (patterns.empty()) {
        InitCheckerPatterns(patterns);
    }
    renderer.Paint(target, kClientWidth, kClientHeight, *patterns.front(), FitZoom(width, height),
                   kClientWidth / 2.0f, kClientHeight / 2.0f);
}

// What the view does with a new output: the preview reads its rows as the document
// composes them, and asks for the whole output only when a zoom needs the full size.
void ShowOutput(Document& doc, PreviewRenderer& renderer) {
    renderer.ReleasePicture();
    renderer.SetPicture(doc.GetOutputRows(false), [&doc] { return doc.GetOutput(); });
}

void BM_Memcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t{kLargeWidth} * kLargeHeight * 4;
    std::vector<std::uint8_t> source(bytes, 2);
    std::vector<std::uint8_t> target(bytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

// Adobe RGB (1998) as colord-data installs it; null when it is not there.
std::shared_ptr<const imaging::ColorProfile> AdobeRgb() {
    std::ifstream in("/usr/share/color/icc/colord/AdobeRGB1998.icc", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return imaging::ColorProfile::FromIcc(bytes, imaging::ColorModel::Rgb);
}

void BM_ChangeToPaint(benchmark::State& state, bool tagged) {
    Document doc;
    {
        std::unique_ptr<imaging::Bitmap> photo = MakePhoto(kLargeWidth, kLargeHeight);
        if (tagged) {
            photo->SetProfile(AdobeRgb());
            if (photo->Profile() == nullptr) {
                state.SkipWithError("no Adobe RGB profile (install colord-data)");
                return;
            }
        }
        auto holder = std::make_shared<SourcePicture>();
        holder->TakeArgb(std::move(photo));
        doc.SetSourcePicture(std::move(holder));
    }
    PreviewRenderer renderer;
    QImage target(kClientWidth, kClientHeight, QImage::Format_ARGB32_Premultiplied);
    Shape shape = Shape::Rectangle;
    for (auto _ : state) {
        shape = shape == Shape::Rectangle ? Shape::Ellipse : Shape::Rectangle;
        doc.SetShape(shape);
        ShowOutput(doc, renderer);
        PaintAtFit(renderer, target, kLargeWidth, kLargeHeight);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
}

void BM_DragFrame(benchmark::State& state) {
    Document doc;
    {
        auto holder = std::make_shared<SourcePicture>();
        holder->TakeArgb(MakePhoto(kLargeWidth, kLargeHeight));
        doc.SetSourcePicture(std::move(holder));
    }
    PreviewRenderer renderer;
    QImage target(kClientWidth, kClientHeight, QImage::Format_ARGB32_Premultiplied);
    const int level =
        PreviewRenderer::LevelFor(kLargeWidth, kLargeHeight, FitZoom(kLargeWidth, kLargeHeight));
    EffectSettings settings = doc.CurrentSettings();
    benchmark::DoNotOptimize(doc.GetReducedOutput(settings, level));
    std::int32_t width = 0;
    for (auto _ : state) {
        width = (width + 37) % doc.MaxEdgeWidth(); // a new width every frame
        settings.width = width;
        renderer.ClearStandIn(); // as the view does, so the next is made in the same memory
        renderer.SetStandIn(doc.GetReducedOutput(settings, level), kLargeWidth, kLargeHeight);
        PaintAtFit(renderer, target, kLargeWidth, kLargeHeight);
        benchmark::DoNotOptimize(target.constBits());
        benchmark::ClobberMemory();
    }
    state.counters["level"] = level;
}

// The 50-megapixel JPEG, written once per run, untagged or tagged Adobe RGB.
const std::string& LargeJpeg(bool tagged = false) {
    static std::map<bool, std::string> paths;
    std::string& path = paths[tagged];
    if (path.empty()) {
        path = [tagged] {
            const std::string file =
                (std::filesystem::temp_directory_path() /
                 (tagged ? "mistrand-bench-50mp-adobe.jpg" : "mistrand-bench-50mp.jpg"))
                    .string();
            const auto photo = MakePhoto(kLargeWidth, kLargeHeight);
            if (tagged) {
                photo->SetProfile(AdobeRgb());
            }
            const auto bytes = imaging::EncodeToMemory(*photo, "image/jpeg");
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<std::streamsize>(bytes->size()));
            imaging::ReleaseKeptPixels();
            return file;
        }();
    }
    return path;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_PlainJpegDecode(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = ReadAll(LargeJpeg());
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        std::vector<std::uint8_t> row(std::size_t{cinfo.output_width} * cinfo.output_components);
        JSAMPROW rows[1] = {row.data()};
        while (cinfo.output_scanline < cinfo.output_height) {
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_OpenToPaint(benchmark::State& state, bool tagged) {
    if (tagged && AdobeRgb() == nullptr) {
        state.SkipWithError("no Adobe RGB profile (install colord-data)");
        return;
    }
    const std::string& path = LargeJpeg(tagged);
    QImage target(kClientWidth, kClientHeight, QImage::Format_ARGB32_Premultiplied);
    // As in a program just started: no memory kept from an earlier picture.
    imaging::ReleaseKeptPixels();
    for (auto _ : state) {
        {
            Document doc;
            PreviewRenderer renderer;
            if (!doc.OnOpenDocument(path)) {
                state.SkipWithError("the JPEG did not open");
                return;
            }
            ShowOutput(doc, renderer);
            PaintAtFit(renderer, target, kLargeWidth, kLargeHeight);
            benchmark::DoNotOptimize(target.constBits());
            state.PauseTiming(); // the document and its memory go outside the measurement
        }
        imaging::ReleaseKeptPixels();
        state.ResumeTiming();
    }
}

void BM_OpenToFirstPaint(benchmark::State& state) {
    const std::string& path = LargeJpeg();
    QImage target(kClientWidth, kClientHeight, QImage::Format_ARGB32_Premultiplied);
    imaging::ReleaseKeptPixels();
    for (auto _ : state) {
        {
            Document doc;
            PreviewRenderer renderer;
            doc.SetPreviewCover(kClientWidth, kClientHeight);
            if (!doc.OnOpenDocument(path)) {
                state.SkipWithError("the JPEG did not open");
                return;
            }
            const auto [width, height] = doc.SourceSize();
            const std::shared_ptr<const imaging::Bitmap> standIn = doc.GetReducedOutput(
                doc.CurrentSettings(),
                PreviewRenderer::LevelFor(width, height, FitZoom(width, height)));
            if (standIn == nullptr) {
                state.SkipWithError("no reduced first picture");
                return;
            }
            const auto [outputWidth, outputHeight] = doc.GetOutputSize();
            renderer.SetStandIn(standIn, outputWidth, outputHeight);
            PaintAtFit(renderer, target, width, height);
            benchmark::DoNotOptimize(target.constBits());
            state.PauseTiming(); // the rest of the decode and the memory go outside
            doc.CompletePicture();
        }
        imaging::ReleaseKeptPixels();
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_PaintFit/50MP", [](benchmark::State& state) {
        PaintFit(state, 8660, 5774);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PaintFit/1MP", [](benchmark::State& state) {
        PaintFit(state, 1224, 816);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PaintFit/50MP/Scale1.5", [](benchmark::State& state) {
        PaintFit(state, 8660, 5774, 1.5);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PaintFit/50MP/Scale2", [](benchmark::State& state) {
        PaintFit(state, 8660, 5774, 2.0);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Memcpy/50MP", BM_Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChangeToPaint/50MP", BM_ChangeToPaint, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChangeToPaint/50MP/AdobeRGB", BM_ChangeToPaint, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DragFrame/50MP", BM_DragFrame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PlainJpegDecode/50MP", BM_PlainJpegDecode)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OpenToPaint/50MP", BM_OpenToPaint, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OpenToFirstPaint/50MP", BM_OpenToFirstPaint)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OpenToPaint/50MP/AdobeRGB", BM_OpenToPaint, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
