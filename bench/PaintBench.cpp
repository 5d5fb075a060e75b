// Speed of one preview paint at the fit zoom: a 1000 x 700 client with a 50-megapixel
// picture against the same with a 1-megapixel one. The picture is prepared once (the
// premultiplied copy and its levels are built per picture, not per paint), so a paint
// should cost about the same for both: goal BM_PaintFit/50MP <= 2.0 x BM_PaintFit/1MP.

#include "imaging/Bitmap.h"
#include "view/CheckerPatterns.h"
#include "view/PreviewRenderer.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    std::shared_ptr<const imaging::Bitmap> m_picture;
    CPreviewRenderer m_renderer;
};

Prepared& PreparedFor(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<Prepared>> prepared;
    std::unique_ptr<Prepared>& entry = prepared[{width, height}];
    if (!entry) {
        entry = std::make_unique<Prepared>();
        entry->m_picture = MakePicture(width, height);
        entry->m_renderer.SetPicture(entry->m_picture);
    }
    return *entry;
}

void PaintFit(benchmark::State& state, int width, int height) {
    CPreviewRenderer& renderer = PreparedFor(width, height).m_renderer;
    std::vector<std::shared_ptr<CCheckerPatternColors>> patterns;
    InitCheckerPatterns(patterns);
    QImage target(kClientWidth, kClientHeight, QImage::Format_ARGB32_Premultiplied);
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

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_PaintFit/50MP", [](benchmark::State& state) {
        PaintFit(state, 8660, 5774);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PaintFit/1MP", [](benchmark::State& state) {
        PaintFit(state, 1224, 816);
    })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
