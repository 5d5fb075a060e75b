#include "cli/StreamedOutput.h"

#include "engine/OutputComposer.h"
#include "engine/StreamedComposition.h"
#include "imaging/Codec.h"
#include "imaging/RowWindow.h"
#include "io/SafeFile.h"
#include "io/SavePaths.h"

#include <memory>
#include <utility>

namespace mistrand {

namespace {

// Stops the writer as soon as the input fails: what it would write after that is thrown away.
class StopWhenInputFails : public imaging::EncodeMonitor {
public:
    explicit StopWhenInputFails(const imaging::RowWindow& window) : m_window(window) {}
    bool StopRequested() const override { return m_window.Failed(); }

private:
    const imaging::RowWindow& m_window;
};

// How far the decoding may run ahead of the rows the writer has finished with: enough to
// keep it busy while the workers compress, little beside a large picture.
constexpr std::size_t kReadAheadBytes = std::size_t{16} << 20;

} // namespace

std::optional<StreamedOutcome> WriteStreamed(const std::string& input, const std::string& output,
                                             const CliOptions& options,
                                             const SettingsForPicture& settingsFor) {
    const std::optional<std::string> format = FormatWordOfExtension(SplitPath(output).extension);
    // WebP and AVIF take the whole picture at once.
    if (format != "png" && format != "jpeg" && format != "bmp") {
        return std::nullopt;
    }
    std::string reason;
    std::unique_ptr<imaging::SequentialRows> reader = imaging::OpenSequentialRows(input, reason);
    if (reader == nullptr || !reader->IsUpright()) {
        return std::nullopt;
    }
    const EffectSettings settings = settingsFor(reader->Width(), reader->Height());
    // The picture's own transparency, kept, can make any pixel transparent: whether the
    // file needs alpha would only be known once every row was read.
    if ((settings.keepAlpha && reader->MayHaveAlpha()) ||
        OutputComposer::StateFor(reader->Width(), reader->Height(), settings) !=
            OutputState::Ready) {
        return std::nullopt;
    }
    const std::shared_ptr<const imaging::ColorProfile> profile =
        options.stripProfile ? nullptr : reader->Profile();
    imaging::RowWindow window(std::move(reader));
    StreamedComposedRows rows(window, settings, profile);
    if (!rows.MaskOk()) {
        return std::nullopt;
    }
    // The corner is the most transparent pixel the mask makes: an opaque one means an
    // opaque output, written without alpha as the whole path writes it.
    const bool opaque = rows.Corner() >> 24 == 0xFF;
    if (!opaque && format != "png") {
        return std::nullopt; // the whole path says why it cannot be written
    }
    rows.SetOpaque(opaque);
    // From here on the file is decoded on a thread of its own, ahead of the writer's workers.
    window.ReadAhead(kReadAheadBytes);
    imaging::EncodeOptions encoding;
    encoding.quality = options.quality;
    encoding.lossless = options.lossless;
    StopWhenInputFails monitor(window);
    encoding.monitor = &monitor;
    bool encodingFailed = false;
    const bool written = WriteFileReplacingAt(
        output,
        [&](const FileBytesWriterAt& write) {
            const bool encoded =
                imaging::EncodeToWriterAt(rows, "image/" + *format, write, encoding);
            encodingFailed = !encoded;
            // The whole path refuses a file damaged anywhere in its rows, also in rows the
            // margins leave out; rows a damaged file could not give were written as zeros.
            if (encoded) {
                window.ReadRest();
            }
            return encoded && !window.Failed();
        },
        reason);
    if (window.Failed()) {
        return std::nullopt;
    }
    if (written) {
        return StreamedOutcome{};
    }
    return "cannot write " + output + ": " +
           (encodingFailed && reason.empty() ? "the picture could not be encoded"
            : reason.empty()                 ? "unknown error"
                                             : reason);
}

} // namespace mistrand
