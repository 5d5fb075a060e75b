// Times the first paint of a program's window as the screen shows it: from just before the
// program is started until a few pixels around the screen's centre show something that is
// neither the empty screen nor the program's empty window.
//
//   mistrand-first-paint-timer [--runs N] PROGRAM [ARGS...] PICTURE [::: PROGRAM [ARGS...]
//   PICTURE]...
//
// Each command separated by ":::" is run N times (12 unless told), the commands taking
// turns, so that a change in the machine's load falls on all of them alike. The empty
// window's look is learnt first from the first command without its last word (the
// picture), so that a wrapper such as `taskset -c 0,1 PROGRAM PICTURE` works too. Every time is
// printed, then each command's median. The program must end on SIGTERM; it is given one once its
// picture is seen.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPeriod = std::chrono::milliseconds(2);
constexpr auto kGiveUp = std::chrono::seconds(20);
constexpr int kPointCount = 5;
constexpr int kPointsNeeded = 3;
constexpr int kTolerance = 8; // per channel, for the empty window's own look

using Pixels = std::array<unsigned long, kPointCount>;

struct Points {
    Display* display = nullptr;
    Window root = 0;
    std::array<int, kPointCount> x{};
    std::array<int, kPointCount> y{};
};

Pixels Read(const Points& screen) {
    Pixels pixels{};
    for (int i = 0; i < kPointCount; ++i) {
        XImage* image = XGetImage(screen.display, screen.root, screen.x[i], screen.y[i], 1, 1,
                                  AllPlanes, ZPixmap);
        pixels[i] = image != nullptr ? XGetPixel(image, 0, 0) & 0xffffffUL : 0;
        if (image != nullptr) {
            XDestroyImage(image);
        }
    }
    return pixels;
}

bool Near(unsigned long a, unsigned long b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xff);
        const int cb = static_cast<int>((b >> shift) & 0xff);
        if (std::abs(ca - cb) > kTolerance) {
            return false;
        }
    }
    return true;
}

int CountDiffering(const Pixels& now, const Pixels& reference) {
    int count = 0;
    for (int i = 0; i < kPointCount; ++i) {
        count += Near(now[i], reference[i]) ? 0 : 1;
    }
    return count;
}

pid_t Launch(const std::vector<std::string>& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::perror("exec");
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits until the pixels are what they were before any window: the last run's is gone.
void WaitForEmptyScreen(const Points& screen, const Pixels& root) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (CountDiffering(Read(screen), root) > 0 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the X server settle
}

// The empty window's look: the pixels once they left the empty screen and stayed put.
Pixels LearnEmptyWindow(const Points& screen, const Pixels& root,
                        const std::vector<std::string>& command) {
    const pid_t pid = Launch(command);
    const auto end = Clock::now() + kGiveUp;
    Pixels last = Read(screen);
    auto stableSince = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Pixels now = Read(screen);
        if (now != last) {
            last = now;
            stableSince = Clock::now();
        } else if (CountDiffering(now, root) > 0 &&
                   Clock::now() - stableSince > std::chrono::milliseconds(500)) {
            break;
        }
    }
    Stop(pid);
    return last;
}

// Milliseconds from the start to the picture on the screen; negative when it never showed.
double TimeOne(const Points& screen, const Pixels& root, const Pixels& empty,
               const std::vector<std::string>& command) {
    WaitForEmptyScreen(screen, root);
    const auto start = Clock::now();
    const pid_t pid = Launch(command);
    auto next = start;
    double result = -1;
    while (Clock::now() - start < kGiveUp) {
        next += kPollPeriod;
        std::this_thread::sleep_until(next);
        const Pixels now = Read(screen);
        int shown = 0;
        for (int i = 0; i < kPointCount; ++i) {
            shown += !Near(now[i], root[i]) && !Near(now[i], empty[i]) ? 1 : 0;
        }
        if (shown >= kPointsNeeded) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    Stop(pid);
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 12;
    std::vector<std::vector<std::string>> commands(1);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--runs" && i + 1 < argc && commands.front().empty()) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (word == ":::") {
            commands.emplace_back();
        } else {
            commands.back().push_back(word);
        }
    }
    if (std::any_of(commands.begin(), commands.end(), [](const auto& c) { return c.size() < 2; })) {
        std::fputs("Usage: mistrand-first-paint-timer [--runs N] PROGRAM [ARGS...] PICTURE "
                   "[::: PROGRAM [ARGS...] PICTURE]...\n",
                   stderr);
        return 2;
    }
    Points screen;
    screen.display = XOpenDisplay(nullptr);
    if (screen.display == nullptr) {
        std::fputs("mistrand-first-paint-timer: cannot open the display\n", stderr);
        return 1;
    }
    screen.root = DefaultRootWindow(screen.display);
    const int cx = DisplayWidth(screen.display, DefaultScreen(screen.display)) / 2;
    const int cy = DisplayHeight(screen.display, DefaultScreen(screen.display)) / 2;
    const std::array<std::pair<int, int>, kPointCount> offsets = {
        {{0, 0}, {-97, -61}, {103, -59}, {-101, 67}, {99, 63}}};
    for (int i = 0; i < kPointCount; ++i) {
        screen.x[i] = cx + offsets[i].first;
        screen.y[i] = cy + offsets[i].second;
    }
    const Pixels root = Read(screen);
    const Pixels empty = LearnEmptyWindow(
        screen, root,
        std::vector<std::string>(commands.front().begin(), commands.front().end() - 1));
    std::vector<std::vector<double>> times(commands.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const double ms = TimeOne(screen, root, empty, commands[c]);
            std::printf("command %zu run %d: %.1f ms\n", c + 1, run + 1, ms);
            std::fflush(stdout);
            if (ms >= 0) {
                times[c].push_back(ms);
            }
        }
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::string text;
        for (const std::string& word : commands[c]) {
            text += (text.empty() ? "" : " ") + word;
        }
        std::printf("median %.1f ms over %zu runs: %s\n", Median(times[c]), times[c].size(),
                    text.c_str());
    }
    XCloseDisplay(screen.display);
    return 0;
}
