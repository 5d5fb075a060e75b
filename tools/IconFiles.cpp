// Writes the program's icon for the desktop's icon theme, at build time:
//   mistrand-icon-files DIR  ->  DIR/hicolor/NxN/apps/mistrand.png for every size
// The pictures are made by the same code as the window's icon, so the two never drift.

#include "engine/IconPicture.h"
#include "imaging/Codec.h"

#include <cstdio>
#include <filesystem>
#include <string>

using namespace mistrand;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mistrand-icon-files DIR\n", stderr);
        return 2;
    }
    for (int size : kIconSizes) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path folder =
            std::filesystem::path(argv[1]) / "hicolor" / name / "apps";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        const auto icon = MakeIconPicture(size);
        if (error || icon == nullptr ||
            !imaging::EncodeToFile(*icon, "image/png", folder / "mistrand.png")) {
            std::fprintf(stderr, "mistrand-icon-files: cannot write %s\n",
                         (folder / "mistrand.png").c_str());
            return 1;
        }
    }
    return 0;
}
