// ICC profiles for the colour descriptions of HEIF, AVIF and PNG (the code points of ITU-T
// H.273: colour primaries and transfer characteristics; a PNG's gamma and chromaticities),
// made with little CMS.

#include "imaging/CodecBackends.h"

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace mistrand::imaging::detail {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct CurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct MluDeleter {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

struct Primaries {
    int code;
    const char* name;
    double red[2], green[2], blue[2], white[2];
};

constexpr double kD65[2] = {0.3127, 0.3290};

// Every set of primaries H.273 defines with a real white point, sRGB's own (1) apart.
constexpr Primaries kPrimaries[] = {
    {4, "Rec. ITU-R BT.470 System M", {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, {0.310, 0.316}},
    {5, "Rec. ITU-R BT.601 625", {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}, {kD65[0], kD65[1]}},
    {6,
     "Rec. ITU-R BT.601 525",
     {0.630, 0.340},
     {0.310, 0.595},
     {0.155, 0.070},
     {kD65[0], kD65[1]}},
    {7, "SMPTE 240M", {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, {kD65[0], kD65[1]}},
    {8, "Generic film", {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}, {0.310, 0.316}},
    {9, "Rec. ITU-R BT.2020", {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {kD65[0], kD65[1]}},
    {11, "DCI-P3", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}},
    {12, "Display P3", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {kD65[0], kD65[1]}},
    {22, "EBU Tech. 3213-E", {0.630, 0.340}, {0.295, 0.605}, {0.155, 0.077}, {kD65[0], kD65[1]}},
};

// The tone curve of a transfer characteristic, as a display decodes the numbers; null for the
// HDR curves (PQ, HLG) and the logarithmic ones, which a profile of 8-bit numbers does not
// describe well: such numbers are shown as they are.
cmsToneCurve* TransferCurve(int transfer) {
    switch (transfer) {
    case 2:  // unspecified: taken as sRGB's
    case 13: // IEC 61966-2-1, sRGB
    {
        const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    }
    case 1:  // BT.709
    case 6:  // BT.601
    case 7:  // SMPTE 240M, near enough
    case 11: // IEC 61966-2-4, BT.709's curve extended below 0
    case 12: // BT.1361, likewise
    case 14: // BT.2020, 10 bits
    case 15: // BT.2020, 12 bits
    {
        const cmsFloat64Number bt709[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5,
                                           0.081};
        return cmsBuildParametricToneCurve(nullptr, 4, bt709);
    }
    case 4: // BT.470 System M
        return cmsBuildGamma(nullptr, 2.2);
    case 5: // BT.470 System B, G
        return cmsBuildGamma(nullptr, 2.8);
    case 8: // linear
        return cmsBuildGamma(nullptr, 1.0);
    case 17: // SMPTE ST 428-1
        return cmsBuildGamma(nullptr, 2.6);
    default:
        return nullptr;
    }
}

// sRGB's primaries and white (BT.709), for a PNG's gamma without chromaticities.
constexpr Primaries kSrgbPrimaries = {
    1, "sRGB", {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {kD65[0], kD65[1]}};

// The profile of these primaries and white with one curve on all three channels, named
// as viewers show it for the files written from the picture, as a picture's profile.
std::shared_ptr<const ColorProfile> MakeProfile(const cmsCIExyY& white,
                                                const cmsCIExyYTRIPLE& primaries,
                                                cmsToneCurve* curve, const char* name) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const std::unique_ptr<void, ProfileCloser> profile(
        cmsCreateRGBProfile(&white, &primaries, curves));
    if (profile == nullptr) {
        return nullptr;
    }
    const std::unique_ptr<cmsMLU, MluDeleter> description(cmsMLUalloc(nullptr, 1));
    if (description != nullptr && cmsMLUsetASCII(description.get(), "en", "US", name)) {
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description.get());
    }
    const std::vector<std::uint8_t> bytes = SaveMadeProfile(profile.get());
    if (bytes.empty()) {
        return nullptr;
    }
    return ColorProfile::FromIcc(bytes, ColorModel::Rgb);
}

} // namespace

std::shared_ptr<const ColorProfile> ProfileFromCicp(int primaries, int transfer) {
    const Primaries* found = nullptr;
    for (const Primaries& p : kPrimaries) {
        if (p.code == primaries) {
            found = &p;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }
    const std::unique_ptr<cmsToneCurve, CurveDeleter> curve(TransferCurve(transfer));
    if (curve == nullptr) {
        return nullptr;
    }
    const cmsCIExyY white{found->white[0], found->white[1], 1.0};
    const cmsCIExyYTRIPLE xyY{{found->red[0], found->red[1], 1.0},
                              {found->green[0], found->green[1], 1.0},
                              {found->blue[0], found->blue[1], 1.0}};
    return MakeProfile(white, xyY, curve.get(), found->name);
}

std::shared_ptr<const ColorProfile> ProfileFromPngGamma(const std::uint32_t* gamma,
                                                        const PngChromaticities* chromaticities) {
    if (gamma == nullptr && chromaticities == nullptr) {
        return nullptr;
    }
    // libpng's range: beyond it the number is no gamma any writer meant.
    if (gamma != nullptr && (*gamma < 16 || *gamma > 625000000)) {
        return nullptr;
    }
    const std::unique_ptr<cmsToneCurve, CurveDeleter> curve(
        gamma != nullptr ? cmsBuildGamma(nullptr, 100000.0 / *gamma) : TransferCurve(13));
    if (curve == nullptr) {
        return nullptr;
    }
    const Primaries& srgb = kSrgbPrimaries;
    double xy[8] = {srgb.white[0], srgb.white[1], srgb.red[0],  srgb.red[1],
                    srgb.green[0], srgb.green[1], srgb.blue[0], srgb.blue[1]};
    if (chromaticities != nullptr) {
        for (int i = 0; i < 8; ++i) {
            xy[i] = chromaticities->values[i] / 100000.0;
        }
        for (int i = 0; i < 8; i += 2) {
            if (!(xy[i + 1] > 0) || xy[i] + xy[i + 1] > 1) {
                return nullptr;
            }
        }
    }
    const cmsCIExyY white{xy[0], xy[1], 1.0};
    const cmsCIExyYTRIPLE xyY{{xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}, {xy[6], xy[7], 1.0}};
    // In whole numbers: the name must not follow the locale's decimal sign.
    char name[80];
    if (gamma != nullptr) {
        const long hundredths = std::lround(10000000.0 / *gamma);
        std::snprintf(name, sizeof name, "Gamma %ld.%02ld%s", hundredths / 100, hundredths % 100,
                      chromaticities != nullptr ? ", PNG chromaticities" : "");
    } else {
        std::snprintf(name, sizeof name, "sRGB curve, PNG chromaticities");
    }
    return MakeProfile(white, xyY, curve.get(), name);
}

} // namespace mistrand::imaging::detail
