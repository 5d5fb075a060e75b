/*
 * Turns the program's arguments into a single CommandLine value and builds the help and version
 * texts; nothing is printed or opened here. One pass sorts options from pictures, and the checks
 * after it settle which error or picture is reported.
 */
#include "app/CommandLine.h"

#include "app/CommandSpec.h"

namespace mistrand {

CommandLine ParseAppCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool optionsEnded = false;
    std::vector<std::string> pictures;
    for (const std::string& argument : arguments) {
        // Only the first "--" is consumed: in "-- -- a.png" the second counts as a picture.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            // Asking for help wins over anything else on the line, as it does for most tools.
            return {CommandLine::Action::Help, {}, {}};
        } else if (!optionsEnded && argument == "--version") {
            return {CommandLine::Action::Version, {}, {}};
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            // Recorded rather than returned, so a later --help still wins: "-x --help" gives Help.
            // Of several unknown options the last is named. A lone "-" is too short to match and
            // counts as a picture.
            line.action = CommandLine::Action::UsageError;
            line.error = "unknown option '" + argument + "'";
        } else {
            pictures.push_back(argument);
        }
    }
    if (line.action == CommandLine::Action::UsageError) {
        return line;
    }
    // Checked after unknown options, so "-x a.png b.png" reports -x.
    if (pictures.size() > 1) {
        return {CommandLine::Action::UsageError, {}, "only one picture can be opened"};
    }
    if (!pictures.empty()) {
        line.picture = pictures.front();
    }
    return line;
}

std::string AppHelpText() {
    return "Usage: mistrand [PICTURE]\n"
           "Fades the border of a picture into transparency or an edge colour, in a window.\n"
           "\n"
           "  PICTURE      a picture file to open (PNG, JPEG, GIF, BMP, TIFF or WebP)\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "  --           what follows is a picture, even if its name starts with '-'\n"
           "\n"
           "For many files from the command line, see mistrand-cli --help.\n";
}

std::string AppVersionText() {
    // The std::string comes first because + cannot join two C strings.
    return std::string("mistrand ") + kVersionText + "\n";
}

} // namespace mistrand
