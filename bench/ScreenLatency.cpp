// How long the screen takes to show the result of an input: runs a command that sends the
// input (xdotool), then reads a small region of the screen every 2 ms until any of its
// pixels differs from what it showed before the command, and prints the seconds from the
// command's start to that change. The region is read with XGetImage, a few pixels a time,
// so the polling itself costs the X server next to nothing.
//
//   g++ -O2 -std=c++20 bench/ScreenLatency.cpp -o build/screen-latency -lX11
//   DISPLAY=:95 build/screen-latency X Y W H -- xdotool click 1
//
// Prints "timeout" when nothing changed within five seconds. bench/latency.sh runs it in
// series of clicks and keys.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr auto kTimeout = std::chrono::seconds(5);

std::vector<unsigned long> ReadRegion(Display* display, Window root, int x, int y, int w, int h) {
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, root, x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            pixels.push_back(XGetPixel(image, i, j));
        }
    }
    XDestroyImage(image);
    return pixels;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7 || std::string_view(argv[5]) != "--") {
        std::fprintf(stderr, "usage: %s X Y W H -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int w = std::atoi(argv[3]);
    const int h = std::atoi(argv[4]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || w < 1 || h < 1) {
        std::fprintf(stderr, "no display, or an empty region\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    const std::vector<unsigned long> before = ReadRegion(display, root, x, y, w, h);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    bool reaped = false;
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (ReadRegion(display, root, x, y, w, h) != before) {
            std::printf("%.4f\n", std::chrono::duration<double>(now - start).count());
            break;
        }
        if (now - start > kTimeout) {
            std::printf("timeout\n");
            break;
        }
        if (!reaped) {
            reaped = waitpid(child, nullptr, WNOHANG) == child;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!reaped) {
        waitpid(child, nullptr, 0);
    }
    XCloseDisplay(display);
    return 0;
}
