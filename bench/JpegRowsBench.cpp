// A JPEG decoded a row at a time from its file against the whole decode of the same file.
//   mistrand_jpeg_rows_bench [benchmark flags] FILE.jpg...
// For each file: Whole (the file read whole, then decoded into one bitmap), WholeInMemory
// (the decode alone, the file already read), Rows (the file streamed, every row decoded
// into the same row buffer) and RowsInMemory (the same from the bytes already read). Peak memory:
// run one of them under /usr/bin/time -v with
// --benchmark_filter and --benchmark_min_time=1x.

#include "imaging/Bitmap.h"
#include "imaging/ByteStream.h"
#include "imaging/Codec.h"
#include "imaging/CodecBackends.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace mistrand;

namespace {

void Whole(benchmark::State& state, const std::filesystem::path& path) {
    for (auto _ : state) {
        std::string reason;
        const auto bytes = imaging::ReadPictureFile(path, reason);
        if (!bytes) {
            state.SkipWithError(reason.c_str());
            return;
        }
        auto bitmap = imaging::detail::DecodeJpeg(*bytes, reason);
        if (bitmap == nullptr) {
            state.SkipWithError(reason.c_str());
            return;
        }
        benchmark::DoNotOptimize(bitmap->Row(bitmap->Height() - 1));
    }
}

void WholeInMemory(benchmark::State& state, const std::filesystem::path& path) {
    std::string reason;
    const auto bytes = imaging::ReadPictureFile(path, reason);
    if (!bytes) {
        state.SkipWithError(reason.c_str());
        return;
    }
    for (auto _ : state) {
        auto bitmap = imaging::detail::DecodeJpeg(*bytes, reason);
        if (bitmap == nullptr) {
            state.SkipWithError(reason.c_str());
            return;
        }
        benchmark::DoNotOptimize(bitmap->Row(bitmap->Height() - 1));
    }
}

// Every row of the file through the reader, into one row buffer; from the file itself, or
// with `inMemory` from its bytes read beforehand.
void Rows(benchmark::State& state, const std::filesystem::path& path, bool inMemory) {
    std::string reason;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (inMemory) {
        bytes = imaging::ReadPictureFile(path, reason);
        if (!bytes) {
            state.SkipWithError(reason.c_str());
            return;
        }
    }
    std::vector<std::uint8_t> row;
    for (auto _ : state) {
        std::unique_ptr<imaging::ByteStream> file =
            inMemory ? std::make_unique<imaging::MemoryByteStream>(*bytes)
                     : imaging::OpenFileStream(path, reason);
        if (file == nullptr) {
            state.SkipWithError(reason.c_str());
            return;
        }
        imaging::detail::JpegRowReader reader(std::move(file));
        if (!reader.Start(reason)) {
            state.SkipWithError(reason.c_str());
            return;
        }
        row.resize(static_cast<std::size_t>(reader.Width()) * 4);
        for (int y = 0; y < reader.Height(); ++y) {
            if (!reader.ReadRow(row.data(), reason)) {
                state.SkipWithError(reason.c_str());
                return;
            }
        }
        benchmark::DoNotOptimize(row.data());
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [benchmark flags] FILE.jpg...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        const std::string name = path.stem().string();
        const auto add = [](benchmark::internal::Benchmark* benchmark) {
            benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
        };
        add(benchmark::RegisterBenchmark(("Whole/" + name).c_str(), Whole, path));
        add(benchmark::RegisterBenchmark(("WholeInMemory/" + name).c_str(), WholeInMemory, path));
        add(benchmark::RegisterBenchmark(("Rows/" + name).c_str(), Rows, path, false));
        add(benchmark::RegisterBenchmark(("RowsInMemory/" + name).c_str(), Rows, path, true));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
