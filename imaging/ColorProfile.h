#pragma once

// Colour profiles that come with pictures, and the conversions the program makes with
// them (little CMS 2). The effect works on a picture's stored numbers; its profile says
// what colours those numbers mean, and goes out with every file written from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mistrand::imaging {

// The colour model of a picture's samples, which its profile must describe.
enum class ColorModel { Rgb, Gray, Cmyk };

// The largest profile kept: what a JPEG can carry (255 APP2 segments of 65,519 bytes).
// Real profiles are a few kilobytes, printer ones with large tables a few megabytes.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{255} * 65519;

class ColorProfile {
public:
    // A profile found in a picture file whose samples are of `model`. Null when the bytes
    // are not a profile little CMS can use, are cut short or larger than kMaxProfileBytes,
    // or describe
    // another model (a gray profile on colour pixels): such a profile is dropped, the
    // picture is not refused. Every picture is decoded to RGB, so a gray profile on gray
    // pixels comes back as an RGB profile with the same tone curve and white; null when
    // it has no plain tone curve.
    static std::shared_ptr<const ColorProfile> FromIcc(std::span<const std::uint8_t> icc,
                                                       ColorModel model);
    // sRGB named without profile bytes (a PNG's sRGB chunk), with its rendering intent.
    static std::shared_ptr<const ColorProfile> NamedSrgb(int renderingIntent);

    // The profile's bytes; empty for a named sRGB.
    const std::vector<std::uint8_t>& Icc() const { return m_icc; }
    ColorModel Model() const { return m_model; }
    // Whether the profile describes sRGB (every colour of a sampled grid within two 8-bit
    // steps of the same numbers in sRGB): a PNG then names sRGB instead of carrying the
    // profile, and the preview draws the numbers as they are.
    bool IsSrgb() const { return m_srgb; }
    // The rendering intent the profile's header asks for, 0 to 3.
    int RenderingIntent() const { return m_intent; }

    friend bool operator==(const ColorProfile& a, const ColorProfile& b) {
        return a.m_model == b.m_model && a.m_srgb == b.m_srgb && a.m_intent == b.m_intent &&
               a.m_icc == b.m_icc;
    }

private:
    ColorProfile() = default;

    std::vector<std::uint8_t> m_icc;
    ColorModel m_model = ColorModel::Rgb;
    bool m_srgb = false;
    int m_intent = 0;
};

// Whether two optional profiles say the same (both absent counts as the same).
bool SameProfile(const ColorProfile* a, const ColorProfile* b);

// The colour `argb` (0xAARRGGBB whose numbers mean sRGB, as a colour chosen on screen)
// in the numbers of an RGB profile's colours, relative colorimetric, rounded from 16-bit
// precision; alpha is kept. The colour as it is without a profile, for an sRGB one (as the
// preview shows such a picture's numbers as they are), for another model, or for one
// little CMS cannot convert to.
std::uint32_t SrgbColorInProfile(std::uint32_t argb, const ColorProfile* profile);

// A little CMS context of our own, whose memory is counted (ColorProfile.cpp).
class LittleCmsContext;

// Deletes a little CMS transform.
struct TransformDeleter {
    void operator()(void* transform) const;
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// Converts pixels of an RGB profile's colours to sRGB, for showing them: relative
// colorimetric, as colour-managed viewers show pictures. Profiles made of a matrix and
// tone curves (nearly every RGB profile) go through tables of our own, within one step of
// little CMS's own result and several times faster; the others through little CMS. The
// object is read-only once made, so any number of threads may convert with it at once.
class DisplayTransform {
public:
    // Null for an sRGB profile (nothing to convert), a profile of another model, or one
    // little CMS cannot convert from.
    static std::unique_ptr<DisplayTransform> ToSrgb(const ColorProfile& profile);
    ~DisplayTransform();
    DisplayTransform(const DisplayTransform&) = delete;
    DisplayTransform& operator=(const DisplayTransform&) = delete;

    // Converts `count` pixels, 0xAARRGGBB words, from `in` to `out` (which may be `in`).
    // Alpha is kept; premultiplied pixels are converted as the straight colour they stand
    // for, and stay premultiplied.
    void Convert(const std::uint32_t* in, std::uint32_t* out, std::size_t count,
                 bool premultiplied) const;

    struct Tables;

private:
    DisplayTransform() = default;

    std::unique_ptr<Tables> m_tables; // the matrix and tone-curve path
    // Little CMS's transform, for every other profile, and the context it was made in,
    // which must outlive it.
    std::shared_ptr<LittleCmsContext> m_context;
    TransformHandle m_transform;
};

// Converts CMYK samples to sRGB through a CMYK profile (perceptual, as printing profiles
// are made for). Read-only once made, like DisplayTransform.
class CmykTransform {
public:
    // `inverted`: the samples are stored as Adobe's programs write them, 255 for no ink.
    // Null when the profile is not CMYK or cannot be converted from.
    static std::unique_ptr<CmykTransform> ToSrgb(const ColorProfile& profile, bool inverted);
    CmykTransform(const CmykTransform&) = delete;
    CmykTransform& operator=(const CmykTransform&) = delete;

    // `count` pixels of four bytes C, M, Y, K to opaque blue, green, red, alpha.
    void Convert(const std::uint8_t* cmyk, std::uint8_t* bgra, std::size_t count) const;

private:
    CmykTransform() = default;
    std::shared_ptr<LittleCmsContext> m_context; // outlives the transform made in it
    TransformHandle m_transform;
};

} // namespace mistrand::imaging
