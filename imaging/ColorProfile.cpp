#include "imaging/ColorProfile.h"

#include "imaging/CodecBackends.h"
#include "imaging/Drawing.h"
#include "imaging/IccCheck.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mistrand::imaging {

// ---- Little CMS's memory, counted --------------------------------------------------------

// Each profile from outside is opened in a little CMS context of its own, whose memory
// handler counts what it holds: little CMS reserves what a profile's tables declare, and a
// profile that wants more than a real one ever needs is dropped when little CMS cannot
// have it, whatever slipped past the structural check. Everything made from the profile
// (the sRGB profile it is converted to, a transform, its tone curves) is made in the same
// context: little CMS frees each object through the context it was made in, so the
// context lives as long as anything made in it, and a transform kept for later keeps it.
class LittleCmsContext {
public:
    // What one context may hold at once. Little CMS holds a copy of the profile's bytes,
    // its tables as read (for a moment twice, lut8 ones at twice their size) and a
    // transform's copy of them: a CMYK printer profile with a table of 33 points on each
    // ink (7 MB, more than real ones have) needs 34 MB. A tenth of the single block little
    // CMS's own allocator allows.
    static constexpr std::size_t kBudget = std::size_t{48} << 20;

    static std::shared_ptr<LittleCmsContext> Create();
    ~LittleCmsContext() {
        if (m_id != nullptr) {
            cmsDeleteContext(m_id);
        }
    }
    LittleCmsContext(const LittleCmsContext&) = delete;
    LittleCmsContext& operator=(const LittleCmsContext&) = delete;

    cmsContext Id() const { return m_id; }

private:
    LittleCmsContext() = default;

    // What the context holds now. Atomic: a transform may be run by several threads at once.
    struct Budget {
        std::atomic<std::size_t> used{0};
    };

    // Each block begins with its size and the budget it counts against, so freeing needs
    // no look-up, whichever context little CMS frees it through.
    struct alignas(alignof(std::max_align_t)) BlockHeader {
        std::size_t size;
        Budget* budget;
    };

    static bool Take(Budget* budget, std::size_t size);
    static void Give(Budget* budget, std::size_t size);
    static void* Allocate(cmsContext id, cmsUInt32Number size);
    static void Free(cmsContext id, void* block);
    static void* Reallocate(cmsContext id, void* block, cmsUInt32Number size);

    Budget m_budget; // destroyed after the context, which may still free into it
    cmsContext m_id = nullptr;
};

bool LittleCmsContext::Take(Budget* budget, std::size_t size) {
    if (budget == nullptr) {
        return true;
    }
    std::size_t used = budget->used.load(std::memory_order_relaxed);
    do {
        if (size > kBudget - used) {
            return false;
        }
    } while (!budget->used.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
    return true;
}

void LittleCmsContext::Give(Budget* budget, std::size_t size) {
    if (budget != nullptr) {
        budget->used.fetch_sub(size, std::memory_order_relaxed);
    }
}

void* LittleCmsContext::Allocate(cmsContext id, cmsUInt32Number size) {
    // Null for a context little CMS does not know, as the stand-in it builds a new
    // context's own block with: such a block is counted against nothing.
    auto* budget = static_cast<Budget*>(cmsGetContextUserData(id));
    if (!Take(budget, size)) {
        return nullptr;
    }
    void* block = std::malloc(sizeof(BlockHeader) + size);
    if (block == nullptr) {
        Give(budget, size);
        return nullptr;
    }
    auto* header = ::new (block) BlockHeader{size, budget};
    return header + 1;
}

void LittleCmsContext::Free(cmsContext, void* block) {
    if (block == nullptr) {
        return;
    }
    auto* header = static_cast<BlockHeader*>(block) - 1;
    Give(header->budget, header->size);
    std::free(header);
}

void* LittleCmsContext::Reallocate(cmsContext id, void* block, cmsUInt32Number size) {
    if (block == nullptr) {
        return Allocate(id, size);
    }
    auto* header = static_cast<BlockHeader*>(block) - 1;
    Budget* const budget = header->budget;
    const std::size_t old = header->size;
    if (size > old && !Take(budget, size - old)) {
        return nullptr;
    }
    void* moved = std::realloc(header, sizeof(BlockHeader) + size);
    if (moved == nullptr) {
        if (size > old) {
            Give(budget, size - old);
        }
        return nullptr;
    }
    if (size < old) {
        Give(budget, old - size);
    }
    header = static_cast<BlockHeader*>(moved);
    header->size = size;
    return header + 1;
}

std::shared_ptr<LittleCmsContext> LittleCmsContext::Create() {
    static cmsPluginMemHandler handler = {
        {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr},
        Allocate,
        Free,
        Reallocate,
        nullptr,
        nullptr,
        nullptr};
    std::shared_ptr<LittleCmsContext> context(new LittleCmsContext);
    context->m_id = cmsCreateContext(&handler, &context->m_budget);
    return context->m_id != nullptr ? context : nullptr;
}

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct CurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using CurveHandle = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// A profile opened in a context of its own: the context outlives the profile.
struct OpenedProfile {
    std::shared_ptr<LittleCmsContext> context;
    ProfileHandle profile;

    explicit operator bool() const { return profile != nullptr; }
    cmsHPROFILE get() const { return profile.get(); }
};

// Every profile from outside is opened here: its structure checked first, then read by
// little CMS within its context's budget.
OpenedProfile OpenProfile(std::span<const std::uint8_t> icc) {
    OpenedProfile opened;
    std::string broken; // why does not matter here: such a profile is passed over
    if (!IccStructureHolds(icc, broken)) {
        return opened;
    }
    opened.context = LittleCmsContext::Create();
    if (opened.context == nullptr) {
        return opened;
    }
    opened.profile.reset(cmsOpenProfileFromMemTHR(opened.context->Id(), icc.data(),
                                                  static_cast<cmsUInt32Number>(icc.size())));
    return opened;
}

// sRGB in the context of the profile it is converted from or to.
ProfileHandle OpenSrgb(const OpenedProfile& from) {
    return ProfileHandle(cmsCreate_sRGBProfileTHR(from.context->Id()));
}

cmsColorSpaceSignature SpaceOf(ColorModel model) {
    switch (model) {
    case ColorModel::Gray:
        return cmsSigGrayData;
    case ColorModel::Cmyk:
        return cmsSigCmykData;
    case ColorModel::Rgb:
        break;
    }
    return cmsSigRgbData;
}

// Profiles that describe a device or a colour space; links, abstract and named-colour
// profiles do not say what a picture's numbers mean.
bool DescribesPictures(cmsHPROFILE profile) {
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    return kind == cmsSigInputClass || kind == cmsSigDisplayClass || kind == cmsSigOutputClass ||
           kind == cmsSigColorSpaceClass;
}

// An RGB profile whose neutral colours are the gray profile's: the same tone curve on all
// three channels, with sRGB's primaries and white. Gray pixels decoded as R = G = B then
// mean what they meant; the primaries matter only for colours added to them.
ProfileHandle RgbFromGray(cmsHPROFILE gray) {
    const cmsContext context = cmsGetProfileContextID(gray);
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(gray, cmsSigGrayTRCTag));
    if (curve == nullptr) {
        return nullptr;
    }
    const CurveHandle copy(cmsDupToneCurve(curve));
    if (copy == nullptr) {
        return nullptr;
    }
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {copy.get(), copy.get(), copy.get()};
    return ProfileHandle(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
}

// Whether colours through `toSrgb` (16-bit RGB to 16-bit sRGB) come out as the same
// numbers, within two 8-bit steps, over a grid of the whole cube. Real sRGB profiles differ
// from little CMS's own by up to 1.4 steps (tables for curves, rounded primaries); the
// nearest other spaces (Rec. 709's curve on sRGB's primaries) by 16.
bool DescribesSrgb(cmsHTRANSFORM toSrgb) {
    constexpr int kSteps = 9;
    std::vector<std::uint16_t> in;
    in.reserve(kSteps * kSteps * kSteps * 3);
    for (int r = 0; r < kSteps; ++r) {
        for (int g = 0; g < kSteps; ++g) {
            for (int b = 0; b < kSteps; ++b) {
                for (const int v : {r, g, b}) {
                    in.push_back(static_cast<std::uint16_t>(v * 65535 / (kSteps - 1)));
                }
            }
        }
    }
    std::vector<std::uint16_t> out(in.size());
    cmsDoTransform(toSrgb, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (std::abs(int{in[i]} - int{out[i]}) > 2 * 257) {
            return false;
        }
    }
    return true;
}

} // namespace

void TransformDeleter::operator()(void* transform) const {
    cmsDeleteTransform(transform);
}

std::shared_ptr<const ColorProfile> ColorProfile::FromIcc(std::span<const std::uint8_t> icc,
                                                          ColorModel model) {
    // A profile cut short (its header says more than there is) fails OpenProfile's check.
    if (icc.size() > kMaxProfileBytes) {
        return nullptr;
    }
    OpenedProfile handle = OpenProfile(icc);
    if (!handle || !DescribesPictures(handle.get()) ||
        cmsGetColorSpace(handle.get()) != SpaceOf(model)) {
        return nullptr;
    }
    std::shared_ptr<ColorProfile> profile(new ColorProfile);
    profile->m_intent = static_cast<int>(cmsGetHeaderRenderingIntent(handle.get()));
    if (profile->m_intent < 0 || profile->m_intent > 3) {
        profile->m_intent = INTENT_PERCEPTUAL;
    }
    if (model == ColorModel::Gray) {
        handle.profile = RgbFromGray(handle.get());
        if (!handle) {
            return nullptr;
        }
        profile->m_icc = detail::SaveMadeProfile(handle.get());
        if (profile->m_icc.empty()) {
            return nullptr;
        }
        model = ColorModel::Rgb;
    } else {
        profile->m_icc.assign(icc.begin(), icc.end());
    }
    profile->m_model = model;
    // A profile we could not convert from would tell viewers something we cannot show. The
    // same transform tells an RGB profile that is sRGB. Without little CMS's optimisation:
    // building its tables would cost far more than the few colours it converts here.
    const bool cmyk = model == ColorModel::Cmyk;
    const ProfileHandle srgb = OpenSrgb(handle);
    const TransformHandle toSrgb(
        cmsCreateTransform(handle.get(), cmyk ? TYPE_CMYK_16 : TYPE_RGB_16, srgb.get(), TYPE_RGB_16,
                           cmyk ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE));
    if (toSrgb == nullptr) {
        return nullptr;
    }
    profile->m_srgb = !cmyk && DescribesSrgb(toSrgb.get());
    return profile;
}

std::shared_ptr<const ColorProfile> ColorProfile::NamedSrgb(int renderingIntent) {
    std::shared_ptr<ColorProfile> profile(new ColorProfile);
    profile->m_srgb = true;
    profile->m_intent =
        renderingIntent >= 0 && renderingIntent <= 3 ? renderingIntent : INTENT_PERCEPTUAL;
    return profile;
}

bool SameProfile(const ColorProfile* a, const ColorProfile* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return a == b || *a == *b;
}

// The matrix-and-curves path: each channel's tone curve as a table of linear values, one
// matrix from the profile's primaries to sRGB's (both adapted to the D50 of the profile
// connection space, as little CMS's own), and sRGB's inverse curve as a table fine enough
// that its steps stay far below an 8-bit step.
struct DisplayTransform::Tables {
    static constexpr int kOutputSteps = 16383;
    std::array<std::array<float, 256>, 3> linear{};
    std::array<float, 9> matrix{};
    std::array<std::uint8_t, kOutputSteps + 1> encode{};
};

namespace {

bool ReadColorants(cmsHPROFILE profile, std::array<double, 9>& m) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int column = 0; column < 3; ++column) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[column]));
        if (xyz == nullptr) {
            return false;
        }
        m[0 + column] = xyz->X;
        m[3 + column] = xyz->Y;
        m[6 + column] = xyz->Z;
    }
    return true;
}

bool Invert(const std::array<double, 9>& m, std::array<double, 9>& inverse) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) > 1e-12)) {
        return false;
    }
    inverse = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
               (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
               (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
               (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
               (m[0] * m[4] - m[1] * m[3]) / det};
    return true;
}

// Whether little CMS would take the profile's matrix and curves (rather than tables) from
// it for relative colorimetric input.
bool IsPlainMatrixShaper(cmsHPROFILE profile) {
    return cmsIsMatrixShaper(profile) && !cmsIsTag(profile, cmsSigAToB0Tag) &&
           !cmsIsTag(profile, cmsSigAToB1Tag) && !cmsIsTag(profile, cmsSigDToB0Tag) &&
           !cmsIsTag(profile, cmsSigDToB1Tag);
}

} // namespace

std::unique_ptr<DisplayTransform> DisplayTransform::ToSrgb(const ColorProfile& profile) {
    if (profile.IsSrgb() || profile.Model() != ColorModel::Rgb || profile.Icc().empty()) {
        return nullptr;
    }
    const OpenedProfile handle = OpenProfile(profile.Icc());
    if (!handle) {
        return nullptr;
    }
    const ProfileHandle srgb = OpenSrgb(handle);
    if (srgb == nullptr) {
        return nullptr;
    }
    std::unique_ptr<DisplayTransform> transform(new DisplayTransform);
    std::array<double, 9> source{};
    std::array<double, 9> target{};
    std::array<double, 9> toSrgb{};
    const auto* srgbCurve =
        static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigRedTRCTag));
    if (IsPlainMatrixShaper(handle.get()) && ReadColorants(handle.get(), source) &&
        ReadColorants(srgb.get(), target) && Invert(target, toSrgb) && srgbCurve != nullptr) {
        auto tables = std::make_unique<Tables>();
        const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        bool ok = true;
        for (int c = 0; c < 3 && ok; ++c) {
            const auto* curve =
                static_cast<const cmsToneCurve*>(cmsReadTag(handle.get(), curves[c]));
            ok = curve != nullptr;
            for (int v = 0; ok && v < 256; ++v) {
                // A curve whose parameters give no number (a power of a negative base)
                // is left to little CMS, which clamps what it computes.
                const float linear = cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 255.0f);
                ok = std::isfinite(linear);
                tables->linear[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)] = linear;
            }
        }
        const CurveHandle inverse(cmsReverseToneCurve(srgbCurve));
        ok = ok && inverse != nullptr;
        for (int i = 0; ok && i <= Tables::kOutputSteps; ++i) {
            const float v =
                cmsEvalToneCurveFloat(inverse.get(), static_cast<float>(i) / Tables::kOutputSteps);
            tables->encode[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
        }
        for (int row = 0; ok && row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) {
                    sum += toSrgb[static_cast<std::size_t>(row * 3 + k)] *
                           source[static_cast<std::size_t>(k * 3 + column)];
                }
                tables->matrix[static_cast<std::size_t>(row * 3 + column)] =
                    static_cast<float>(sum);
            }
        }
        if (ok) {
            transform->m_tables = std::move(tables);
            return transform;
        }
    }
    // The transform lives in the profile's context, which it keeps.
    transform->m_context = handle.context;
    transform->m_transform.reset(cmsCreateTransform(handle.get(), TYPE_BGRA_8, srgb.get(),
                                                    TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
                                                    cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    return transform->m_transform != nullptr ? std::move(transform) : nullptr;
}

DisplayTransform::~DisplayTransform() = default;

std::uint32_t SrgbColorInProfile(std::uint32_t argb, const ColorProfile* profile) {
    if (profile == nullptr || profile->IsSrgb() || profile->Model() != ColorModel::Rgb ||
        profile->Icc().empty()) {
        return argb;
    }
    const OpenedProfile handle = OpenProfile(profile->Icc());
    if (!handle) {
        return argb;
    }
    const ProfileHandle srgb = OpenSrgb(handle);
    if (srgb == nullptr) {
        return argb;
    }
    const TransformHandle transform(cmsCreateTransform(srgb.get(), TYPE_RGB_16, handle.get(),
                                                       TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                                       cmsFLAGS_NOCACHE));
    if (transform == nullptr) {
        return argb;
    }
    const std::array<std::uint16_t, 3> in = {static_cast<std::uint16_t>((argb >> 16 & 0xFF) * 257),
                                             static_cast<std::uint16_t>((argb >> 8 & 0xFF) * 257),
                                             static_cast<std::uint16_t>((argb & 0xFF) * 257)};
    std::array<std::uint16_t, 3> out{};
    cmsDoTransform(transform.get(), in.data(), out.data(), 1);
    const auto eight = [](std::uint16_t v) { return std::uint32_t{(v + 128u) / 257u}; };
    return (argb & 0xFF000000u) | eight(out[0]) << 16 | eight(out[1]) << 8 | eight(out[2]);
}

namespace {

// One pixel through the tables; premultiplied pixels that are not opaque are divided by
// their alpha first and multiplied again after.
template <bool kPremultiplied>
void ConvertWithTables(const DisplayTransform::Tables& t, const std::uint32_t* in,
                       std::uint32_t* out, std::size_t count) {
    static constexpr float kSteps = DisplayTransform::Tables::kOutputSteps;
    const auto encode = [&t](float v) -> std::uint32_t {
        // Clamped without branches, as the four-pixel path does: a NaN, which no table
        // holds, gives 0 (std::max returns its first argument when they do not compare).
        const float scaled = std::min(std::max(0.0f, v * kSteps + 0.5f), kSteps);
        return t.encode[static_cast<std::size_t>(static_cast<int>(scaled))];
    };
    const auto one = [&t, &encode](std::uint32_t p) -> std::uint32_t {
        if constexpr (kPremultiplied) {
            p = UnpremultiplyArgb(p);
        }
        const float r = t.linear[0][p >> 16 & 0xFF];
        const float g = t.linear[1][p >> 8 & 0xFF];
        const float b = t.linear[2][p & 0xFF];
        const std::uint32_t converted =
            (p & 0xFF000000u) | encode(t.matrix[0] * r + t.matrix[1] * g + t.matrix[2] * b) << 16 |
            encode(t.matrix[3] * r + t.matrix[4] * g + t.matrix[5] * b) << 8 |
            encode(t.matrix[6] * r + t.matrix[7] * g + t.matrix[8] * b);
        if constexpr (kPremultiplied) {
            return PremultiplyArgb(converted);
        }
        return converted;
    };
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four pixels at a time through the same float operations in the same order, so the
    // result is the one-by-one loop's to the bit; only the table look-ups stay one by one.
    // Premultiplied pixels go this way when all four are opaque.
    const __m128 m[9] = {
        _mm_set1_ps(t.matrix[0]), _mm_set1_ps(t.matrix[1]), _mm_set1_ps(t.matrix[2]),
        _mm_set1_ps(t.matrix[3]), _mm_set1_ps(t.matrix[4]), _mm_set1_ps(t.matrix[5]),
        _mm_set1_ps(t.matrix[6]), _mm_set1_ps(t.matrix[7]), _mm_set1_ps(t.matrix[8])};
    const __m128 steps = _mm_set1_ps(kSteps);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const auto indices = [&](__m128 r, __m128 g, __m128 b, int row, std::int32_t* out4) {
        const __m128 v =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[row * 3], r), _mm_mul_ps(m[row * 3 + 1], g)),
                       _mm_mul_ps(m[row * 3 + 2], b));
        const __m128 scaled =
            _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(v, steps), half), zero), steps);
        _mm_store_si128(reinterpret_cast<__m128i*>(out4), _mm_cvttps_epi32(scaled));
    };
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t* p = in + i;
        if constexpr (kPremultiplied) {
            if ((p[0] & p[1] & p[2] & p[3]) < 0xFF000000u) {
                for (std::size_t k = 0; k < 4; ++k) {
                    out[i + k] = one(p[k]);
                }
                continue;
            }
        }
        const __m128 r =
            _mm_setr_ps(t.linear[0][p[0] >> 16 & 0xFF], t.linear[0][p[1] >> 16 & 0xFF],
                        t.linear[0][p[2] >> 16 & 0xFF], t.linear[0][p[3] >> 16 & 0xFF]);
        const __m128 g = _mm_setr_ps(t.linear[1][p[0] >> 8 & 0xFF], t.linear[1][p[1] >> 8 & 0xFF],
                                     t.linear[1][p[2] >> 8 & 0xFF], t.linear[1][p[3] >> 8 & 0xFF]);
        const __m128 b = _mm_setr_ps(t.linear[2][p[0] & 0xFF], t.linear[2][p[1] & 0xFF],
                                     t.linear[2][p[2] & 0xFF], t.linear[2][p[3] & 0xFF]);
        alignas(16) std::int32_t red[4];
        alignas(16) std::int32_t green[4];
        alignas(16) std::int32_t blue[4];
        indices(r, g, b, 0, red);
        indices(r, g, b, 1, green);
        indices(r, g, b, 2, blue);
        for (std::size_t k = 0; k < 4; ++k) {
            out[i + k] = (p[k] & 0xFF000000u) |
                         std::uint32_t{t.encode[static_cast<std::size_t>(red[k])]} << 16 |
                         std::uint32_t{t.encode[static_cast<std::size_t>(green[k])]} << 8 |
                         t.encode[static_cast<std::size_t>(blue[k])];
        }
    }
#endif
    for (; i < count; ++i) {
        out[i] = one(in[i]);
    }
}

} // namespace

void DisplayTransform::Convert(const std::uint32_t* in, std::uint32_t* out, std::size_t count,
                               bool premultiplied) const {
    if (m_tables != nullptr) {
        if (premultiplied) {
            ConvertWithTables<true>(*m_tables, in, out, count);
        } else {
            ConvertWithTables<false>(*m_tables, in, out, count);
        }
        return;
    }
    if (!premultiplied) {
        cmsDoTransform(m_transform.get(), in, out, static_cast<cmsUInt32Number>(count));
        return;
    }
    // Opaque pixels, most of a picture, are the same straight or premultiplied; the rest
    // are divided by their alpha first and multiplied again after.
    constexpr std::size_t kChunk = 1024;
    std::array<std::uint32_t, kChunk> straight;
    for (std::size_t start = 0; start < count; start += kChunk) {
        const std::size_t n = std::min(kChunk, count - start);
        for (std::size_t i = 0; i < n; ++i) {
            straight[i] = UnpremultiplyArgb(in[start + i]);
        }
        cmsDoTransform(m_transform.get(), straight.data(), straight.data(),
                       static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i) {
            out[start + i] = PremultiplyArgb(straight[i]);
        }
    }
}

std::unique_ptr<CmykTransform> CmykTransform::ToSrgb(const ColorProfile& profile, bool inverted) {
    if (profile.Model() != ColorModel::Cmyk) {
        return nullptr;
    }
    const OpenedProfile handle = OpenProfile(profile.Icc());
    if (!handle) {
        return nullptr;
    }
    const ProfileHandle srgb = OpenSrgb(handle);
    if (srgb == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CmykTransform> transform(new CmykTransform);
    transform->m_context = handle.context;
    transform->m_transform.reset(
        cmsCreateTransform(handle.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(),
                           TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    return transform->m_transform != nullptr ? std::move(transform) : nullptr;
}

void CmykTransform::Convert(const std::uint8_t* cmyk, std::uint8_t* bgra, std::size_t count) const {
    cmsDoTransform(m_transform.get(), cmyk, bgra, static_cast<cmsUInt32Number>(count));
    for (std::size_t i = 0; i < count; ++i) {
        bgra[4 * i + 3] = 0xFF;
    }
}

namespace detail {

std::vector<std::uint8_t> SaveMadeProfile(void* profile) {
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size < kProfileDateOffset + 12) {
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
        return {};
    }
    bytes.resize(size);
    // No profile ID is written (it would cover the date): little CMS leaves it zero unless
    // asked to compute it.
    std::copy(std::begin(kMadeProfileDate), std::end(kMadeProfileDate),
              bytes.begin() + kProfileDateOffset);
    return bytes;
}

} // namespace detail

} // namespace mistrand::imaging
