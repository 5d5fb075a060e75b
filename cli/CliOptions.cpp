/*
 * Turns command-line arguments into a set of options that is either ready to run or comes with an
 * error text, and derives output names and formats from it. ParseCliArguments walks the arguments
 * once, hands each option with a value to Apply, then reads the path list, fills in the job count
 * and lets Check judge the combination as a whole. Errors travel as strings in which empty means
 * success, and the first one ends the parsing. OutputFormatWord and OutputPathFor work on the
 * finished options; Check itself relies on the former for the rules that depend on the format.
 */
#include "cli/CliOptions.h"

#include "engine/ColorModel.h"
#include "imaging/Parallel.h"
#include "io/SavePaths.h"

#include <QString>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace mistrand {

namespace {

// Accepts the text only when the number uses all of it: for "12px" from_chars stops at the 'p', so
// ptr is not end and the result is false, though value already holds 12. A leading minus is read,
// while a leading plus or space is refused, as is a number beyond 64 bits.
bool ParseInt(const std::string& text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Parses in 64 bits first so that the range can be tested before narrowing: 3000000000 is refused
// here, where a bare cast would turn it into -1294967296. On failure value keeps what it had.
bool ParseInt32(const std::string& text, std::int32_t& value) {
    std::int64_t wide = 0;
    if (!ParseInt(text, wide) || wide < INT32_MIN || wide > INT32_MAX) {
        return false;
    }
    value = static_cast<std::int32_t>(wide);
    return true;
}

// Options that take a value, long name first.
struct ValueOption {
    const char* longName;
    char shortName;
};

// Apply compares the long names again as text, so a new row needs a branch there too; without one
// its value would be accepted and dropped with no error. '\0' marks an option without a short
// form. Quality has the capital Q because -q is --quiet, which ParseCliArguments matches before it
// looks here.
constexpr ValueOption kValueOptions[] = {
    {"output", 'o'}, {"out-dir", 'd'},     {"format", 'f'},   {"shape", 's'},
    {"width", 'w'},  {"margin", 'm'},      {"margins", '\0'}, {"color", 'c'},
    {"jobs", 'j'},   {"files-from", '\0'}, {"quality", 'Q'},
};

const ValueOption* FindLong(const std::string& name) {
    for (const ValueOption& option : kValueOptions) {
        if (name == option.longName) {
            return &option;
        }
    }
    return nullptr;
}

// The test for '\0' keeps a NUL character from matching the rows that have no short form.
const ValueOption* FindShort(char name) {
    for (const ValueOption& option : kValueOptions) {
        if (option.shortName != '\0' && option.shortName == name) {
            return &option;
        }
    }
    return nullptr;
}

// Where --files-from reads, and how its paths end.
struct ListSource {
    // Unset means no list was asked for; "-" stands for the stream given to ParseCliArguments.
    std::optional<std::string> path;
    bool nulSeparated = false;
};

// Stores one value under the option's long name and returns an error text, or an empty string when
// it was taken. Apart from --files-from, a repeated option overwrites the earlier value. Only the
// value itself is judged here; conflicts between options wait for Check, because later arguments
// can still change them.
std::string Apply(CliOptions& o, ListSource& list, const std::string& name,
                  const std::string& value) {
    if (name == "files-from") {
        if (list.path) {
            return "--files-from can be given once";
        }
        list.path = value;
    } else if (name == "output") {
        o.output = value;
    } else if (name == "out-dir") {
        o.outDir = value;
    } else if (name == "format") {
        const std::string format = LowerAscii(value);
        if (format == "png" || format == "bmp" || format == "webp" || format == "avif") {
            o.format = format;
        } else if (format == "jpg" || format == "jpeg") {
            // Both spellings are stored as "jpg" because OutputPathFor uses this word as the file
            // extension; OutputFormatWord turns it back into "jpeg".
            o.format = "jpg";
        } else {
            return "--format takes png, jpg, bmp, webp or avif, not '" + value + "'";
        }
    } else if (name == "quality") {
        std::int64_t quality = 0;
        if (!ParseInt(value, quality) || quality < 0 || quality > 100) {
            return "--quality takes a whole number from 0 to 100, not '" + value + "'";
        }
        o.quality = static_cast<int>(quality);
    } else if (name == "shape") {
        const std::string shape = LowerAscii(value);
        if (shape == "rect" || shape == "rectangle") {
            o.shape = Shape::Rectangle;
        } else if (shape == "ellipse") {
            o.shape = Shape::Ellipse;
        } else {
            return "--shape takes rect or ellipse, not '" + value + "'";
        }
    } else if (name == "width") {
        std::int64_t width = 0;
        if (!ParseInt(value, width)) {
            return "--width takes a whole number of pixels, not '" + value + "'";
        }
        // Kept in 64 bits and without a range check: ProcessFile clamps it to what each picture
        // allows, so 5000000000 ends as the widest band and a negative width as 0.
        o.width = width;
    } else if (name == "margin") {
        std::int32_t margin = 0;
        if (!ParseInt32(value, margin)) {
            return "--margin takes a whole number of pixels, not '" + value + "'";
        }
        // --margin and --margins fill the same four fields, so the later one on the line wins: "-m
        // 5 --margins 1,2,3,4" leaves 1, 2, 3, 4.
        for (auto& m : o.margins) {
            m = margin;
        }
    } else if (name == "margins") {
        std::size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t comma = value.find(',', start);
            const bool last = i == 3;
            // The first three parts must end at a comma and the fourth must not, which refuses
            // both "1,2,3" (no comma after the third) and "1,2,3,4,5" (a comma after the fourth).
            if (last != (comma == std::string::npos)) {
                return "--margins takes four numbers L,T,R,B, not '" + value + "'";
            }
            std::int32_t margin = 0;
            const std::string part = value.substr(start, last ? std::string::npos : comma - start);
            if (!ParseInt32(part, margin)) {
                return "--margins takes four numbers L,T,R,B, not '" + value + "'";
            }
            o.margins[i] = margin;
            // After the last part comma is npos and this wraps to 0, which does no harm because
            // the loop ends there.
            start = comma + 1;
        }
    } else if (name == "color") {
        // The dialog reads whatever is typed into its field as some colour; on a command
        // line a word that is not a colour is a mistake to point out, not black to write.
        const std::string_view digits =
            std::string_view(value).substr(value.starts_with('#') ? 1 : 0);
        const bool hex = std::all_of(digits.begin(), digits.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        // An empty text passes the all_of test, so it is the length that refuses "" and "#".
        if (!hex || (digits.size() != 6 && digits.size() != 8)) {
            return "--color takes #RRGGBB or #AARRGGBB in hexadecimal digits, not '" + value + "'";
        }
        // The digits are plain ASCII by now, so each becomes exactly one UTF-16 unit. The string
        // has to stay a named variable, since the view passed below points into its buffer.
        const QString text =
            QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
        o.color =
            ParseColorHexToArgb(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                    static_cast<std::size_t>(text.size())));
    } else if (name == "jobs") {
        std::int64_t jobs = 0;
        // 0 is refused because it is the stored mark for "not given", which ParseCliArguments
        // replaces with the core count.
        if (!ParseInt(value, jobs) || jobs < 1 || jobs > 256) {
            return "--jobs takes a number from 1 to 256, not '" + value + "'";
        }
        o.jobs = static_cast<int>(jobs);
    }
    return {};
}

// Runs last, on the complete options, since its rules compare several of them. An empty list from
// --files-from passes, so a search that found nothing is a run of no files and not a usage error.
std::string Check(const CliOptions& o) {
    if (o.inputs.empty() && !o.listed) {
        return "no input files";
    }
    // Equal means both are missing or both are given; exactly one of them must be set.
    if (o.output.empty() == o.outDir.empty()) {
        return o.output.empty() ? "give --output FILE or --out-dir DIR"
                                : "--output and --out-dir cannot be used together";
    }
    if (!o.output.empty()) {
        if (o.inputs.size() > 1) {
            return "--output takes one input; use --out-dir for several";
        }
        // The same reading of the name as saving does, so a name accepted here is written.
        if (!FormatWordOfExtension(SplitPath(o.output).extension)) {
            return "the output name must end in .png, .jpg, .jpeg, .bmp, .webp or .avif";
        }
    }
    // Options a format would silently ignore are refused: the user expects them to act.
    const std::string word = OutputFormatWord(o);
    if (o.quality && word != "jpeg" && word != "webp" && word != "avif") {
        return "--quality applies to JPEG, WebP and AVIF, not " + word;
    }
    if (o.lossless && word != "webp" && word != "avif") {
        return "--lossless applies to WebP and AVIF, not " + word;
    }
    if (o.lossless && o.quality) {
        return "--lossless and --quality cannot be used together";
    }
    return {};
}

} // namespace

// The ranges, defaults and format names in this text are typed by hand; a change in Apply, Check
// or CliOptions has to be repeated here.
const char* CliUsage() {
    return "usage: mistrand-cli [options] INPUT...\n"
           "Fades the border of each picture, as Mistrand does, and writes the result.\n"
           "\n"
           "  -o, --output FILE        output for a single input; format from the extension\n"
           "                           (.png .jpg .jpeg .bmp .webp .avif)\n"
           "  -d, --out-dir DIR        output folder for one or more inputs\n"
           "                           (name = input's base name + extension)\n"
           "  -f, --format EXT         png (default), jpg, bmp, webp or avif, with --out-dir\n"
           "  -s, --shape rect|ellipse default rect\n"
           "  -w, --width N            edge width in pixels; default 10 % of the smaller side\n"
           "  -m, --margin N | --margins L,T,R,B\n"
           "                           margins added around the picture\n"
           "  -c, --color TEXT         edge colour as #RRGGBB or #AARRGGBB, in sRGB (turned into\n"
           "                           a tagged picture's colours); default #FFFFFF\n"
           "      --keep-alpha         keep the picture's own transparency: the output's alpha\n"
           "                           inside the picture is multiplied by it, so a transparent\n"
           "                           background stays transparent whatever the edge colour\n"
           "                           (margins keep the edge colour); by default the faded\n"
           "                           edge replaces it\n"
           "  -j, --jobs N             files processed in parallel (default: the cores it may run "
           "on)\n"
           "      --files-from FILE    also the inputs listed in FILE, one a line ('-': standard\n"
           "                           input)\n"
           "  -0, --null               the list's paths end with NUL instead (find -print0)\n"
           "      --skip-existing      leave an output that is already there, do not redo it\n"
           "  -Q, --quality N          0 ... 100 for JPEG, WebP and AVIF (defaults: JPEG 90,\n"
           "                           WebP 90, AVIF the match of JPEG 90)\n"
           "      --lossless           lossless WebP or AVIF (exact colours and alpha)\n"
           "      --strip-profile      write no colour profile (by default every output\n"
           "                           carries the input's, so its colours stay the same)\n"
           "  -q, --quiet              no progress bar and no summary line\n"
           "  -h, --help               this text\n"
           "      --version            the version\n"
           "\n"
           "The output folder is made when missing. A result with transparency (an edge\n"
           "colour whose alpha is below FF, or a kept transparency) can only be written as\n"
           "PNG, WebP or AVIF. An output that is an input file itself (by any name or link)\n"
           "is refused.\n"
           "At the end a summary line on stderr counts the files written, skipped and failed.\n"
           "Exit status: 0 none failed, 1 some failed, 2 usage error.\n";
}

std::string CliVersionText() {
    // The literals are joined at compile time, so MISTRAND_VERSION must be defined as a quoted
    // string.
    return "mistrand-cli " MISTRAND_VERSION "\n";
}

// A last path without its terminator still counts. With nulSeparated, line feeds and carriage
// returns stay part of the name, which is the reason for that form.
std::vector<std::string> ReadPathList(std::istream& in, bool nulSeparated) {
    std::vector<std::string> paths;
    std::string path;
    while (std::getline(in, path, nulSeparated ? '\0' : '\n')) {
        // A list written on another system ends its lines with CR LF: the CR is part of the
        // line end, not of the name.
        if (!nulSeparated && path.ends_with('\r')) {
            path.pop_back();
        }
        // Tested after the CR is removed, so a blank line ending in CR LF is skipped as well.
        if (!path.empty()) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

CliParse ParseCliArguments(const std::vector<std::string>& arguments, std::istream& input) {
    CliParse result;
    CliOptions& o = result.options;
    ListSource list;
    bool onlyInputs = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // A lone "-" is too short to be an option and becomes an input path; it means standard
        // input only as the value of --files-from.
        if (onlyInputs || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            // Returns before Check, so --help and --version work without inputs or an output.
            // Arguments after them are not looked at, but a mistake before them is reported first.
            return result;
        }
        if (arg == "--version") {
            o.version = true;
            return result;
        }
        // Switches are compared as whole words and cannot be bundled: "-q0" falls through to
        // FindShort, which has no 'q', and is reported as unknown.
        if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg == "-0" || arg == "--null") {
            list.nulSeparated = true;
            continue;
        }
        if (arg == "--skip-existing") {
            o.skipExisting = true;
            continue;
        }
        if (arg == "--strip-profile") {
            o.stripProfile = true;
            continue;
        }
        if (arg == "--keep-alpha") {
            o.keepAlpha = true;
            continue;
        }
        if (arg == "--lossless") {
            o.lossless = true;
            continue;
        }
        const ValueOption* option = nullptr;
        std::optional<std::string> value;
        if (arg.starts_with("--")) {
            // The first '=' splits name from value: "--width=12" has it at 7, so the name is the 5
            // characters from 2 and the value "12". Later ones belong to the value, as in
            // "--output=a=b.png".
            const std::size_t equals = arg.find('=');
            option = FindLong(
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            }
        } else {
            option = FindShort(arg[1]);
            // Everything after the letter is the value, so "-w12" gives "12", while "-w=12" gives
            // "=12", which is then refused as a number.
            if (arg.size() > 2) {
                value = arg.substr(2);
            }
        }
        if (option == nullptr) {
            result.error = "unknown option " + arg;
            return result;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                result.error = "option " + arg + " needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like, so "-m -5" sets a margin of -5.
            // Advancing i keeps it from being read again as an option or input.
            value = arguments[++i];
        }
        result.error = Apply(o, list, option->longName, *value);
        if (!result.error.empty()) {
            return result;
        }
    }
    // Read only after all arguments are known, so --null may stand before or after --files-from,
    // and the listed paths follow those on the line in either case.
    if (list.path) {
        std::ifstream file;
        std::istream* in = &input;
        if (*list.path != "-") {
            file.open(*list.path, std::ios::binary);
            if (!file) {
                result.error = "cannot read the list " + *list.path + ": " + std::strerror(errno);
                return result;
            }
            in = &file;
        }
        std::vector<std::string> listed = ReadPathList(*in, list.nulSeparated);
        // Reaching the end of the list sets the stream's fail bit too, so only bad() tells a read
        // error from a normal end. Without this test a list cut short would run as if complete.
        if (in->bad()) {
            result.error = "cannot read the list " + *list.path;
            return result;
        }
        o.inputs.insert(o.inputs.end(), std::make_move_iterator(listed.begin()),
                        std::make_move_iterator(listed.end()));
        o.listed = true;
    } else if (list.nulSeparated) {
        result.error = "--null applies to the list of --files-from, and there is none";
        return result;
    }
    if (o.jobs == 0) {
        // One file per core the run may use, not per core of the machine.
        o.jobs = imaging::AvailableCores();
    }
    result.error = Check(o);
    return result;
}

std::string OutputFormatWord(const CliOptions& options) {
    if (!options.output.empty()) {
        // With --output the extension alone decides and options.format is not consulted. Check has
        // refused unknown extensions before it calls this, so the empty fallback does not reach
        // its format rules.
        return FormatWordOfExtension(SplitPath(options.output).extension).value_or("");
    }
    return options.format == "jpg" ? "jpeg" : options.format;
}

// With --out-dir, index must be below inputs.size(); with --output it is not used, as Check allows
// only one input there.
std::string OutputPathFor(const CliOptions& options, std::size_t index) {
    if (!options.output.empty()) {
        return options.output;
    }
    const std::filesystem::path input(options.inputs[index]);
    // The extension is appended, not replaced, to keep dots in the name: "pics/a.b.jpg" has the
    // stem "a.b" and gives "out/a.b.png", where replace_extension would leave "a.png". The input's
    // folder is dropped, so "x/a.png" and "y/a.png" get the same output, a clash RunBatch refuses.
    return (std::filesystem::path(options.outDir) / input.stem()).string() + "." + options.format;
}

} // namespace mistrand
