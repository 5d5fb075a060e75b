#include "cli/Batch.h"

#include "cli/StreamedOutput.h"
#include "document/Document.h"
#include "engine/OutputComposer.h"
#include "framework/UserPrompts.h"

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace mistrand {

namespace {

std::string Describe(WriteOutcome outcome, const Document& doc, const std::string& output,
                     const std::string& reason) {
    switch (outcome) {
    case WriteOutcome::Written:
        return {};
    case WriteOutcome::TransparentNeedsAlpha:
        return "the result has transparency, which only PNG, WebP and AVIF keep (use a .png, "
               ".webp or .avif name or --format png, webp or avif, or an opaque --color)";
    case WriteOutcome::UnknownExtension:
        return "the output name must end in .png, .jpg, .jpeg, .bmp, .webp or .avif";
    case WriteOutcome::TooLargeForFormat:
        return reason;
    case WriteOutcome::Cancelled: // nothing here asks a write to stop
    case WriteOutcome::Failed:
        break;
    }
    if (doc.GetOutputState() == OutputState::Unusable) {
        return "the margins leave no picture to write";
    }
    return "cannot write " + output + ": " + (reason.empty() ? "unknown error" : reason);
}

// A file as the system knows it, whatever the path that names it: "./x.png",
// "dir/../x.png", a symbolic link to it and a hard link to it are all the same file.
struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

// Nothing when there is no file (a path that names no file cannot be any input).
std::optional<FileId> IdOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileId{info.st_dev, info.st_ino};
}

// The settings the command line asks for, over those a picture starts with; `maxWidth` is
// the widest band the width slider offers for the picture.
EffectSettings RequestedSettings(const CliOptions& options, EffectSettings settings,
                                 std::int32_t maxWidth) {
    if (options.shape) {
        settings.shape = *options.shape;
    }
    settings.keepAlpha = options.keepAlpha;
    if (options.width) {
        settings.width =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(*options.width, 0, maxWidth));
    }
    std::int32_t* fields[4] = {&settings.margins.left, &settings.margins.top,
                               &settings.margins.right, &settings.margins.bottom};
    for (int i = 0; i < 4; ++i) {
        *fields[i] = options.margins[i].value_or(*fields[i]);
    }
    settings.color = options.color.value_or(settings.color);
    return settings;
}

} // namespace

FileResult ProcessFile(const CliOptions& options, std::size_t index, bool mayStream) {
    const std::string& input = options.inputs[index];
    const std::string output = OutputPathFor(options, index);
    // Written over its own input, a second run would fade the picture twice.
    const std::optional<FileId> inputId = IdOf(input);
    if (inputId && inputId == IdOf(output)) {
        return {"its output " + output + " is the same file as the input " + input +
                "; the input is left as it is"};
    }
    if (options.skipExisting) {
        // The save writes a new file and renames it over the name only when it is complete,
        // so an output found under its name is a finished one.
        std::error_code error;
        if (std::filesystem::exists(output, error)) {
            return {{}, true};
        }
    }
    if (mayStream) {
        // A fresh document's settings for a picture of this size, changed as asked.
        const auto settingsFor = [&options](std::int32_t width, std::int32_t height) {
            return RequestedSettings(options, OutputComposer().SeedSettingsFor(width, height),
                                     std::min(width, height) / 2);
        };
        if (const std::optional<StreamedOutcome> streamed =
                WriteStreamed(input, output, options, settingsFor)) {
            return {*streamed, false, true};
        }
    }
    SilentPrompts prompts;
    Document doc;
    doc.SetPrompts(&prompts);
    // Written once: the picture goes as soon as the encoder has all its rows.
    doc.SetReleaseAfterWriting(true);
    if (!doc.OnOpenDocument(input)) {
        // The system's message for a file that cannot be read, else the decoder's.
        return {doc.LastLoadError().empty() ? "not a picture that can be read"
                                            : doc.LastLoadError()};
    }
    if (options.stripProfile) {
        doc.DropColorProfile();
    }
    const EffectSettings wanted =
        RequestedSettings(options, doc.CurrentSettings(), doc.MaxEdgeWidth());
    if (options.shape) {
        doc.SetShape(wanted.shape);
    }
    doc.SetKeepAlpha(wanted.keepAlpha);
    if (wanted.width != doc.CurrentSettings().width) {
        doc.SetEdgeWidth(wanted.width);
    }
    const bool anyMargin = std::any_of(std::begin(options.margins), std::end(options.margins),
                                       [](const auto& m) { return m.has_value(); });
    if (anyMargin || options.color) {
        doc.SetMarginsAndColor(wanted.margins, wanted.color);
    }
    std::string reason;
    imaging::EncodeOptions encoding;
    encoding.quality = options.quality;
    encoding.lossless = options.lossless;
    const WriteOutcome outcome = doc.WriteOutputFile(output, reason, encoding);
    return {Describe(outcome, doc, output, reason)};
}

std::string SummaryLine(const BatchCounts& counts, double seconds) {
    const std::size_t total = counts.written + counts.skipped + counts.failed;
    char text[200];
    std::snprintf(text, sizeof text, "%zu %s: %zu written, %zu skipped, %zu failed in %.1f s",
                  total, total == 1 ? "file" : "files", counts.written, counts.skipped,
                  counts.failed, seconds);
    return text;
}

BatchCounts RunBatch(const CliOptions& options,
                     const std::function<void(std::size_t, const FileResult&)>& report) {
    const std::size_t count = options.inputs.size();
    // Files refused before they start, with why. Two inputs with the same base name would
    // write the same file: the later ones fail instead of silently replacing the first
    // one's output.
    std::vector<std::string> refused(count);
    std::map<std::string, std::size_t> firstByOutput;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string output =
            std::filesystem::path(OutputPathFor(options, i)).lexically_normal().string();
        const auto [it, inserted] = firstByOutput.emplace(output, i);
        if (!inserted) {
            refused[i] =
                "its output " + output + " is already the output of " + options.inputs[it->second];
        }
    }
    // An output that is another input of the run would replace that picture, before or
    // after it is read depending on the threads. Looked at before anything is written, so
    // only files that were there from the start count.
    std::map<FileId, std::size_t> inputById;
    for (std::size_t i = 0; i < count; ++i) {
        if (const std::optional<FileId> id = IdOf(options.inputs[i])) {
            inputById.emplace(*id, i);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::string output = OutputPathFor(options, i);
        const std::optional<FileId> outputId = IdOf(output);
        // Its own input is ProcessFile's to refuse, with its own message.
        if (!refused[i].empty() || !outputId || outputId == IdOf(options.inputs[i])) {
            continue;
        }
        if (const auto other = inputById.find(*outputId); other != inputById.end()) {
            refused[i] = "its output " + output + " is the same file as the input " +
                         options.inputs[other->second] +
                         " of this run; that input is left as it is";
        }
    }

    std::atomic<std::size_t> next{0};
    BatchCounts counts;
    std::mutex reportMutex;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            FileResult result =
                refused[i].empty() ? ProcessFile(options, i) : FileResult{refused[i]};
            const std::lock_guard<std::mutex> lock(reportMutex);
            if (!result.error.empty()) {
                ++counts.failed;
            } else if (result.skipped) {
                ++counts.skipped;
            } else {
                ++counts.written;
            }
            report(i, result);
        }
    };
    if (count == 0) {
        return counts;
    }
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
    return counts;
}

} // namespace mistrand
