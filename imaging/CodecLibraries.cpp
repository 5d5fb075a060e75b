/*
 * Loads libheif and libavif at run time and hands out tables of pointers to their functions. A
 * Load call reaches a function-local static, whose first use opens the library, fills its table
 * symbol by symbol and records either success or an error text. Later calls reuse that one result,
 * so a failure is remembered too and loading is not tried again. LoadHeif and LoadAvif turn the
 * result into a pointer or a reason, while Heif and Avif return the table without looking at the
 * outcome, so a successful Load call has to come first.
 */
#include "imaging/CodecLibraries.h"

#include <dlfcn.h>

namespace mistrand::imaging::detail {

namespace {

// Stores what dlsym finds in `function` and tells whether it was found; a missing symbol leaves
// the field null.
template <class Function> bool Find(void* library, const char* name, Function& function) {
    // dlsym returns an untyped pointer, so the cast supplies the signature. It comes from the
    // library header's own declaration, which makes the headers built against and the library
    // loaded have to agree.
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// A field and the library function it holds; a field of another type does not compile.
#define MISTRAND_FIND(table, field, symbol)                                                        \
    Find<decltype(&::symbol)>(library, #symbol, (table).field)

// The outcome of one attempt: either `loaded` is true and `error` empty, or `loaded` is false and
// `error` says why. In the second case the table may be partly filled and must not be called
// through.
template <class Table> struct Loaded {
    Table table;
    bool loaded = false;
    std::string error;
};

// Opens the library by the name the build found it under, for good: the functions are used
// until the program ends.
void* Open(const char* soname, std::string& error) {
    // RTLD_NOW resolves the library's undefined functions here, so an unmet dependency fails this
    // call, where it can be reported, and not some later call in the middle of a picture.
    // RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded afterwards.
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Fetched once into a variable because dlerror clears its message when read: a second call
        // would return null.
        const char* why = ::dlerror();
        error =
            std::string("cannot load ") + soname + (why != nullptr ? std::string(": ") + why : "");
    }
    return library;
}

// Opens the library and finds the functions of its table with `find`.
template <class Table, class FindAll> Loaded<Table> LoadLibrary(const char* soname, FindAll find) {
    Loaded<Table> result;
    void* library = Open(soname, result.error);
    if (library == nullptr) {
        return result;
    }
    // The library stays open on this path as well; only `loaded`, still false, keeps the table
    // from being handed out.
    if (!find(library, result.table)) {
        result.error = std::string(soname) + " lacks a function we call";
        return result;
    }
    result.loaded = true;
    return result;
}

// The static is initialised once even when several threads arrive together: the others wait until
// the first has finished.
const Loaded<HeifLibrary>& LoadedHeif() {
    static const Loaded<HeifLibrary> loaded =
        LoadLibrary<HeifLibrary>(MISTRAND_HEIF_SONAME, [](void* library, HeifLibrary& heif) {
            // The chain stops at the first symbol missing. Without heif_context_free, for example,
            // `init` and `contextAlloc` are set and every later field stays null. MISTRAND_FIND
            // uses the name `library` from the scope around it, so the lambda's parameter has to
            // keep that name.
            const bool found =
                MISTRAND_FIND(heif, init, heif_init) &&
                MISTRAND_FIND(heif, contextAlloc, heif_context_alloc) &&
                MISTRAND_FIND(heif, contextFree, heif_context_free) &&
                MISTRAND_FIND(heif, contextSetMaximumImageSizeLimit,
                              heif_context_set_maximum_image_size_limit) &&
                MISTRAND_FIND(heif, contextSetMaxDecodingThreads,
                              heif_context_set_max_decoding_threads) &&
                MISTRAND_FIND(heif, contextReadFromMemoryWithoutCopy,
                              heif_context_read_from_memory_without_copy) &&
                MISTRAND_FIND(heif, contextGetPrimaryImageHandle,
                              heif_context_get_primary_image_handle) &&
                MISTRAND_FIND(heif, imageHandleRelease, heif_image_handle_release) &&
                MISTRAND_FIND(heif, imageHandleGetWidth, heif_image_handle_get_width) &&
                MISTRAND_FIND(heif, imageHandleGetHeight, heif_image_handle_get_height) &&
                MISTRAND_FIND(heif, imageHandleHasAlphaChannel,
                              heif_image_handle_has_alpha_channel) &&
                MISTRAND_FIND(heif, imageHandleIsPremultipliedAlpha,
                              heif_image_handle_is_premultiplied_alpha) &&
                MISTRAND_FIND(heif, imageHandleGetLumaBitsPerPixel,
                              heif_image_handle_get_luma_bits_per_pixel) &&
                MISTRAND_FIND(heif, imageHandleGetColorProfileType,
                              heif_image_handle_get_color_profile_type) &&
                MISTRAND_FIND(heif, imageHandleGetRawColorProfileSize,
                              heif_image_handle_get_raw_color_profile_size) &&
                MISTRAND_FIND(heif, imageHandleGetRawColorProfile,
                              heif_image_handle_get_raw_color_profile) &&
                MISTRAND_FIND(heif, imageHandleGetNclxColorProfile,
                              heif_image_handle_get_nclx_color_profile) &&
                MISTRAND_FIND(heif, decodingOptionsAlloc, heif_decoding_options_alloc) &&
                MISTRAND_FIND(heif, decodingOptionsFree, heif_decoding_options_free) &&
                MISTRAND_FIND(heif, decodeImage, heif_decode_image) &&
                MISTRAND_FIND(heif, imageRelease, heif_image_release) &&
                MISTRAND_FIND(heif, imageGetWidth, heif_image_get_width) &&
                MISTRAND_FIND(heif, imageGetHeight, heif_image_get_height) &&
                MISTRAND_FIND(heif, imageGetBitsPerPixelRange,
                              heif_image_get_bits_per_pixel_range) &&
                MISTRAND_FIND(heif, imageGetPlaneReadonly, heif_image_get_plane_readonly) &&
                MISTRAND_FIND(heif, imageGetColorProfileType, heif_image_get_color_profile_type) &&
                MISTRAND_FIND(heif, imageGetNclxColorProfile, heif_image_get_nclx_color_profile) &&
                MISTRAND_FIND(heif, nclxColorProfileFree, heif_nclx_color_profile_free);
            if (found) {
                // Runs only with the table complete, and inside the static's initialisation, so
                // libheif is set up once and before any caller gets the table. Null asks for its
                // default parameters.
                heif.init(nullptr);
            }
            return found;
        });
    return loaded;
}

// Works as LoadedHeif does, but with no initialisation call after the search.
const Loaded<AvifLibrary>& LoadedAvif() {
    static const Loaded<AvifLibrary> loaded =
        LoadLibrary<AvifLibrary>(MISTRAND_AVIF_SONAME, [](void* library, AvifLibrary& avif) {
            // A function added to AvifLibrary needs a line here too, or its pointer stays null
            // although the load counts as successful.
            return MISTRAND_FIND(avif, resultToString, avifResultToString) &&
                   MISTRAND_FIND(avif, decoderCreate, avifDecoderCreate) &&
                   MISTRAND_FIND(avif, decoderDestroy, avifDecoderDestroy) &&
                   MISTRAND_FIND(avif, decoderSetIoMemory, avifDecoderSetIOMemory) &&
                   MISTRAND_FIND(avif, decoderParse, avifDecoderParse) &&
                   MISTRAND_FIND(avif, decoderNthImageMaxExtent, avifDecoderNthImageMaxExtent) &&
                   MISTRAND_FIND(avif, decoderNextImage, avifDecoderNextImage) &&
                   MISTRAND_FIND(avif, cropRectConvertCleanApertureBox,
                                 avifCropRectConvertCleanApertureBox) &&
                   MISTRAND_FIND(avif, imageCreate, avifImageCreate) &&
                   MISTRAND_FIND(avif, imageDestroy, avifImageDestroy) &&
                   MISTRAND_FIND(avif, imageAllocatePlanes, avifImageAllocatePlanes) &&
                   MISTRAND_FIND(avif, imageSetViewRect, avifImageSetViewRect) &&
                   MISTRAND_FIND(avif, imageSetProfileIcc, avifImageSetProfileICC) &&
                   MISTRAND_FIND(avif, imageRgbToYuv, avifImageRGBToYUV) &&
                   MISTRAND_FIND(avif, imageYuvToRgb, avifImageYUVToRGB) &&
                   MISTRAND_FIND(avif, rgbImageSetDefaults, avifRGBImageSetDefaults) &&
                   MISTRAND_FIND(avif, encoderCreate, avifEncoderCreate) &&
                   MISTRAND_FIND(avif, encoderDestroy, avifEncoderDestroy) &&
                   MISTRAND_FIND(avif, encoderSetCodecSpecificOption,
                                 avifEncoderSetCodecSpecificOption) &&
                   MISTRAND_FIND(avif, encoderAddImage, avifEncoderAddImage) &&
                   MISTRAND_FIND(avif, encoderFinish, avifEncoderFinish) &&
                   MISTRAND_FIND(avif, rwDataFree, avifRWDataFree);
        });
    return loaded;
}

#undef MISTRAND_FIND

// Leaves `reason` untouched on success. The pointer leads into the caller's `loaded`, which has to
// outlive it; both callers pass a static.
template <class Table> const Table* TableOf(const Loaded<Table>& loaded, std::string& reason) {
    if (!loaded.loaded) {
        reason = loaded.error;
        return nullptr;
    }
    return &loaded.table;
}

} // namespace

const HeifLibrary* LoadHeif(std::string& reason) {
    return TableOf(LoadedHeif(), reason);
}

const AvifLibrary* LoadAvif(std::string& reason) {
    return TableOf(LoadedAvif(), reason);
}

// Without a Load call before it this would load the library itself, and after a failed load it
// returns a table with null pointers and no sign of the failure.
const HeifLibrary& Heif() {
    return LoadedHeif().table;
}

const AvifLibrary& Avif() {
    return LoadedAvif().table;
}

} // namespace mistrand::imaging::detail
