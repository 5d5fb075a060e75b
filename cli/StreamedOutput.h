#pragma once

#include "cli/CliOptions.h"
#include "engine/EffectSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mistrand {

// The settings a picture of `width` x `height` is written with: the command line's choices
// over those a fresh picture starts with.
using SettingsForPicture = std::function<EffectSettings(std::int32_t width, std::int32_t height)>;

// What became of an output written as its input is read: empty when it was written, else
// why it could not be (the input was fine).
using StreamedOutcome = std::string;

// Writes `output` from `input` a band at a time, never holding the picture, its mask, its
// output or either file whole: when the input's rows come in order (a PNG without
// interlacing, a JPEG of one sequential scan, a TIFF in strips, an uncompressed BMP), need no
// turning, and the output is a PNG, or a JPEG or BMP of an opaque result, without the picture's
// own transparency to keep. The bytes are those the whole-picture path writes. Nothing when the
// file is not for this path, or when its input turns out damaged on the way (no output is left
// then): the whole-picture path reads it and says why.
std::optional<StreamedOutcome> WriteStreamed(const std::string& input, const std::string& output,
                                             const CliOptions& options,
                                             const SettingsForPicture& settingsFor);

} // namespace mistrand
