// Widget tests need one application object for the whole process. HOME is a private empty
// folder, with the XDG folders left to their defaults inside it, so a test run can check
// that the program leaves nothing in the user's home.

#include "app/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace mistrand;

std::filesystem::path g_home;
std::string g_lcAllAtStart;
std::filesystem::path g_runtime;

int main(int argc, char** argv) {
    char folder[] = "/tmp/mistrand-ui-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    g_home = folder;
    g_lcAllAtStart = std::getenv("LC_ALL") != nullptr ? std::getenv("LC_ALL") : "(unset)";
    setenv("HOME", folder, 1);
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        unsetenv(variable);
    }
    // The temporary PNG of Copy goes to a runtime folder of the test's own.
    char runtime[] = "/tmp/mistrand-ui-run-XXXXXX";
    if (mkdtemp(runtime) == nullptr) {
        return 1;
    }
    g_runtime = runtime;
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    Application::UseJapaneseLocale();
    Application app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code error;
    std::filesystem::remove_all(g_home, error);
    std::filesystem::remove_all(g_runtime, error);
    return result;
}
