#pragma once

#include <string>
#include <vector>

namespace mistrand {

// What the program's command line asks for, read before any window (or display) is needed.
struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    std::string picture; // the one picture to open, when there is one
    std::string error;   // with UsageError: what is wrong, in one line
};

// `arguments` without the program's name. Options: --help (-h), --version; `--` ends the
// options, so a picture whose name starts with '-' can still be given.
CommandLine ParseAppCommandLine(const std::vector<std::string>& arguments);

// The --help text (ends in a newline) and the --version line.
std::string AppHelpText();
std::string AppVersionText();

} // namespace mistrand
