// Widget tests need one application object for the whole process. Configuration goes to a
// private folder so a test run can check that the program writes no settings of its own.

#include "app/CMistrandApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

std::filesystem::path g_configHome;

int main(int argc, char** argv) {
    char folder[] = "/tmp/mistrand-ui-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    g_configHome = folder;
    setenv("XDG_CONFIG_HOME", folder, 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    CMistrandApp app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code error;
    std::filesystem::remove_all(g_configHome, error);
    return result;
}
