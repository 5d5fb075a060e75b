// Damaged, cut and lying files of every format we read are refused, and refused cheaply:
// a header that claims a huge picture costs neither seconds nor gigabytes.

#include "imaging/Codec.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::MakeArgb;

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// A chunk header and its data, with a valid CRC; `claimed` may differ from the data's
// length to make a chunk that says it is larger than it is.
void PutChunk(std::vector<std::uint8_t>& png, const char* type,
              const std::vector<std::uint8_t>& data, std::uint32_t claimed) {
    PutBigEndian(png, claimed);
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    PutBigEndian(png, static_cast<std::uint32_t>(crc));
}

std::vector<std::uint8_t> PngHeader(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr;
    PutBigEndian(ihdr, width);
    PutBigEndian(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", ihdr, 13);
    return png;
}

struct CCost {
    bool refused = false;
    double cpuSeconds = 0;
    long peakKb = 0;
};

// Decodes in a child process and reports what it cost there: CPU time and peak memory.
CCost CostOfDecoding(const std::vector<std::uint8_t>& bytes) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(imaging::DecodeMemory(bytes) == nullptr ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    CCost cost;
    cost.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakKb = usage.ru_maxrss;
    return cost;
}

// What the bytes of a small valid picture cost, to measure a lying file's cost against:
// the child starts as a copy of this (large, sanitized) test process.
const CCost& Baseline() {
    static const CCost cost = [] {
        auto png = *imaging::EncodeToMemory(*MakeArgb(4, 4, testsupport::PatternPixel),
                                            "image/png");
        png.resize(png.size() / 2); // refused too, but only after a look at it
        return CostOfDecoding(png);
    }();
    return cost;
}

void ExpectRefusedCheaply(const std::vector<std::uint8_t>& bytes, const std::string& what) {
    const CCost cost = CostOfDecoding(bytes);
    EXPECT_TRUE(cost.refused) << what;
    EXPECT_LT(cost.cpuSeconds - Baseline().cpuSeconds, 0.1) << what;
    EXPECT_LT(cost.peakKb - Baseline().peakKb, 64 * 1024) << what;
}

// Small valid pictures of each format we write, to cut.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> WrittenFixtures() {
    const auto picture = MakeArgb(64, 48, testsupport::PatternPixel);
    return {{"png", *imaging::EncodeToMemory(*picture, "image/png")},
            {"jpeg", *imaging::EncodeToMemory(*picture, "image/jpeg")},
            {"bmp", *imaging::EncodeToMemory(*picture, "image/bmp")}};
}

TEST(DamagedFiles, CutFilesAreRefused) {
    for (const auto& [format, bytes] : WrittenFixtures()) {
        ASSERT_NE(imaging::DecodeMemory(bytes), nullptr) << format;
        for (const std::size_t cut : {bytes.size() / 2, std::size_t{100}}) {
            const std::vector<std::uint8_t> part(bytes.begin(),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            std::string reason;
            EXPECT_EQ(imaging::DecodeMemory(part, &reason), nullptr) << format << " cut at " << cut;
            EXPECT_FALSE(reason.empty()) << format;
        }
    }
}

TEST(DamagedFiles, HeadersClaimingHugePicturesCostLittle) {
    ExpectRefusedCheaply(PngHeader(16384, 16384), "png 16384 x 16384");
    // A text chunk that claims 2^31 - 1 bytes in a 41-byte file.
    std::vector<std::uint8_t> text = PngHeader(1, 1);
    PutChunk(text, "tEXt", {'a', 0, 'b'}, 0x7FFFFFFF);
    ExpectRefusedCheaply(text, "png text chunk of 2^31 - 1 bytes");
}

} // namespace
