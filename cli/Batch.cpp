#include "cli/Batch.h"

#include "engine/CMistrandDoc.h"
#include "framework/IPrompts.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::string Describe(WriteOutcome outcome, const CMistrandDoc& doc) {
    switch (outcome) {
    case WriteOutcome::Written:
        return {};
    case WriteOutcome::TransparentNeedsPng:
        return "the result has transparency, which only PNG keeps (use a .png name or "
               "--format png, or an opaque --color)";
    case WriteOutcome::UnknownExtension:
        return "the output name must end in .png, .jpg, .jpeg or .bmp";
    case WriteOutcome::Failed:
        break;
    }
    if (doc.GetOutputState() == OutputState::Unusable) {
        return "the margins leave no picture to write";
    }
    return "the output file could not be written";
}

} // namespace

CFileResult ProcessFile(const CCliOptions& options, std::size_t index) {
    const std::string& input = options.inputs[index];
    std::error_code error;
    if (!std::filesystem::exists(input, error)) {
        return {"no such file"};
    }
    if (std::filesystem::is_directory(input, error)) {
        return {"is a folder, not a picture"};
    }
    CSilentPrompts prompts;
    CMistrandDoc doc;
    doc.SetPrompts(&prompts);
    if (!doc.OnOpenDocument(input)) {
        return {"not a picture that can be read (unknown format, damaged, or larger than "
                "268 megapixels)"};
    }
    if (options.shape) {
        doc.SetShape(*options.shape);
    }
    if (options.width) {
        // Limited to what the width slider offers for this picture.
        const std::int64_t top = std::min(doc.m_source->m_width, doc.m_source->m_height) / 2;
        const auto width = static_cast<std::int32_t>(std::clamp<std::int64_t>(*options.width, 0, top));
        if (width != doc.m_history->Current()->m_width) {
            doc.SetEdgeWidth(width, nullptr);
        }
    }
    const bool anyMargin = std::any_of(std::begin(options.margins), std::end(options.margins),
                                       [](const auto& m) { return m.has_value(); });
    if (anyMargin || options.color) {
        CMsrData look = *doc.m_history->Current();
        std::int32_t* fields[4] = {&look.m_left, &look.m_top, &look.m_right, &look.m_bottom};
        for (int i = 0; i < 4; ++i) {
            *fields[i] = options.margins[i].value_or(*fields[i]);
        }
        look.m_color = options.color.value_or(look.m_color);
        doc.SetMarginsAndColor(look, nullptr);
    }
    return {Describe(doc.WriteOutputFile(OutputPathFor(options, index)), doc)};
}

std::size_t RunBatch(const CCliOptions& options,
                     const std::function<void(std::size_t, const CFileResult&)>& report) {
    const std::size_t count = options.inputs.size();
    // Two inputs with the same base name would write the same file: the later ones fail
    // instead of silently replacing the first one's output.
    std::vector<std::string> clash(count);
    std::map<std::string, std::size_t> firstByOutput;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string output =
            std::filesystem::path(OutputPathFor(options, i)).lexically_normal().string();
        const auto [it, inserted] = firstByOutput.emplace(output, i);
        if (!inserted) {
            clash[i] = "its output " + output + " is already the output of " +
                       options.inputs[it->second];
        }
    }

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    std::mutex reportMutex;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            CFileResult result = clash[i].empty() ? ProcessFile(options, i) : CFileResult{clash[i]};
            if (!result.error.empty()) {
                ++failed;
            }
            const std::lock_guard<std::mutex> lock(reportMutex);
            report(i, result);
        }
    };
    const std::size_t threads =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(options.jobs, 1)), 1, count);
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : pool) {
        thread.join();
    }
    return failed;
}
