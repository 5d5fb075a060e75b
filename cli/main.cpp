// mistrand-cli: the program's edge effect applied to many files.

#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "io/SafeFile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace mistrand;

namespace {

// A one-line bar on a terminal's stderr, redrawn in place: files done, the total, and once
// a file is done, an estimate of the time left from the pace so far.
class Progress {
public:
    Progress(std::size_t total, bool shown)
        : m_total(total), m_shown(shown), m_start(std::chrono::steady_clock::now()) {
        Draw();
    }

    void Step() {
        ++m_done;
        Draw();
    }
    // Messages must not be written into the middle of the bar.
    void Clear() {
        if (m_shown) {
            std::fputs("\r\033[K", stderr);
        }
    }
    void Finish() {
        Clear();
        std::fflush(stderr);
    }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

    void Draw() {
        if (!m_shown) {
            return;
        }
        constexpr std::size_t kCells = 30;
        const std::size_t filled = m_total == 0 ? kCells : m_done * kCells / m_total;
        std::string bar(filled, '#');
        bar.append(kCells - filled, '.');
        std::string left;
        if (m_done > 0 && m_done < m_total) {
            const double seconds =
                Seconds() / static_cast<double>(m_done) * static_cast<double>(m_total - m_done);
            char text[64];
            if (seconds < 90) {
                std::snprintf(text, sizeof text, ", about %.0f s left", std::max(seconds, 1.0));
            } else {
                std::snprintf(text, sizeof text, ", about %.0f min left", seconds / 60);
            }
            left = text;
        }
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu%s", bar.c_str(), m_done, m_total, left.c_str());
        std::fflush(stderr);
    }

private:
    std::size_t m_total;
    std::size_t m_done = 0;
    bool m_shown;
    std::chrono::steady_clock::time_point m_start;
};

// The heap's settings for the run's output format.
void SetUpHeap(const CliOptions& options) {
    const std::string format = OutputFormatWord(options);
    if (format == "webp") {
        // libwebp's buffers for a large picture are many and short-lived (its alpha and
        // colour encoders at once); mapped from 1 MB on, each goes back to the system when
        // freed instead of staying resident on the heap.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        return;
    }
    if (format == "avif") {
        // libaom reserves and frees some 600 MB of its own for a 24-megapixel picture, the
        // colour encoder's before the alpha encoder's. Kept on the heap, those blocks stay
        // resident and the alpha encoder's come on top of them (100 MB more at the peak);
        // blocks from 32 MB on (glibc's own ceiling for the threshold) are mapped and go
        // back to the system when freed, and a fixed threshold keeps smaller ones from
        // reusing memory already touched. The encoder's seconds dwarf the page faults.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        return;
    }
    // Pictures live in pixel memory, kept for the next file; the other large buffers (a
    // file's bytes, an encoded JPEG) are served from the heap instead of fresh mappings, so
    // the memory one gives back is reused by the next without the kernel zeroing it again.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

} // namespace

int main(int argc, char** argv) {
    // Ctrl+C, SIGTERM or a hangup while outputs are written leaves no temporary file, and
    // the exit status still names the signal; a file past `ulimit -f` is a write error with
    // its message.
    RemoveTemporariesOnSignals({SIGINT, SIGTERM, SIGHUP});
    ReportFileSizeLimitAsWriteError();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const CliParse parse = ParseCliArguments(arguments);
    if (parse.options.help) {
        std::fputs(CliUsage(), stdout);
        return 0;
    }
    if (parse.options.version) {
        std::fputs(CliVersionText().c_str(), stdout);
        return 0;
    }
    if (!parse.error.empty()) {
        std::fprintf(stderr, "mistrand-cli: %s\n\n%s", parse.error.c_str(), CliUsage());
        return 2;
    }
    const CliOptions& options = parse.options;
    SetUpHeap(options);
    if (!options.outDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.outDir, error);
        if (error) {
            std::fprintf(stderr, "mistrand-cli: cannot make the output folder %s: %s\n",
                         options.outDir.c_str(), error.message().c_str());
            return 1;
        }
    }
    Progress progress(options.inputs.size(), !options.quiet && ::isatty(STDERR_FILENO) != 0);
    const BatchCounts counts = RunBatch(options, [&](std::size_t index, const FileResult& result) {
        if (!result.error.empty()) {
            progress.Clear();
            std::fprintf(stderr, "mistrand-cli: %s: %s\n", options.inputs[index].c_str(),
                         result.error.c_str());
        }
        progress.Step();
    });
    progress.Finish();
    if (!options.quiet) {
        std::fprintf(stderr, "%s\n", SummaryLine(counts, progress.Seconds()).c_str());
    }
    return counts.failed == 0 ? 0 : 1;
}
