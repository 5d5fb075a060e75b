#pragma once

// libheif and libavif, loaded the first time a HEIF or AVIF file is read or an AVIF written.
// With the codecs they bring (x265, libde265, aom, dav1d, rav1e, SVT-AV1, libgav1, libyuv,
// abseil, ...) they are some thirty libraries: linked, they cost every start of either
// program about 6 ms and 5 MB of resident pages, most runs for nothing. Only the functions
// below are called, each through the pointer found in the library; their types are the
// headers' own.

#include <avif/avif.h>
#include <libheif/heif.h>

#include <string>

namespace mistrand::imaging::detail {

struct HeifLibrary {
    decltype(&::heif_init) init = nullptr;
    decltype(&::heif_context_alloc) contextAlloc = nullptr;
    decltype(&::heif_context_free) contextFree = nullptr;
    decltype(&::heif_context_set_maximum_image_size_limit) contextSetMaximumImageSizeLimit =
        nullptr;
    decltype(&::heif_context_set_max_decoding_threads) contextSetMaxDecodingThreads = nullptr;
    decltype(&::heif_context_read_from_memory_without_copy) contextReadFromMemoryWithoutCopy =
        nullptr;
    decltype(&::heif_context_get_primary_image_handle) contextGetPrimaryImageHandle = nullptr;
    decltype(&::heif_image_handle_release) imageHandleRelease = nullptr;
    decltype(&::heif_image_handle_get_width) imageHandleGetWidth = nullptr;
    decltype(&::heif_image_handle_get_height) imageHandleGetHeight = nullptr;
    decltype(&::heif_image_handle_has_alpha_channel) imageHandleHasAlphaChannel = nullptr;
    decltype(&::heif_image_handle_is_premultiplied_alpha) imageHandleIsPremultipliedAlpha = nullptr;
    decltype(&::heif_image_handle_get_luma_bits_per_pixel) imageHandleGetLumaBitsPerPixel = nullptr;
    decltype(&::heif_image_handle_get_color_profile_type) imageHandleGetColorProfileType = nullptr;
    decltype(&::heif_image_handle_get_raw_color_profile_size) imageHandleGetRawColorProfileSize =
        nullptr;
    decltype(&::heif_image_handle_get_raw_color_profile) imageHandleGetRawColorProfile = nullptr;
    decltype(&::heif_image_handle_get_nclx_color_profile) imageHandleGetNclxColorProfile = nullptr;
    decltype(&::heif_decoding_options_alloc) decodingOptionsAlloc = nullptr;
    decltype(&::heif_decoding_options_free) decodingOptionsFree = nullptr;
    decltype(&::heif_decode_image) decodeImage = nullptr;
    decltype(&::heif_image_release) imageRelease = nullptr;
    decltype(&::heif_image_get_width) imageGetWidth = nullptr;
    decltype(&::heif_image_get_height) imageGetHeight = nullptr;
    decltype(&::heif_image_get_bits_per_pixel_range) imageGetBitsPerPixelRange = nullptr;
    decltype(&::heif_image_get_plane_readonly) imageGetPlaneReadonly = nullptr;
    decltype(&::heif_image_get_color_profile_type) imageGetColorProfileType = nullptr;
    decltype(&::heif_image_get_nclx_color_profile) imageGetNclxColorProfile = nullptr;
    decltype(&::heif_nclx_color_profile_free) nclxColorProfileFree = nullptr;
};

struct AvifLibrary {
    decltype(&::avifResultToString) resultToString = nullptr;
    decltype(&::avifDecoderCreate) decoderCreate = nullptr;
    decltype(&::avifDecoderDestroy) decoderDestroy = nullptr;
    decltype(&::avifDecoderSetIOMemory) decoderSetIoMemory = nullptr;
    decltype(&::avifDecoderParse) decoderParse = nullptr;
    decltype(&::avifDecoderNthImageMaxExtent) decoderNthImageMaxExtent = nullptr;
    decltype(&::avifDecoderNextImage) decoderNextImage = nullptr;
    decltype(&::avifCropRectConvertCleanApertureBox) cropRectConvertCleanApertureBox = nullptr;
    decltype(&::avifImageCreate) imageCreate = nullptr;
    decltype(&::avifImageDestroy) imageDestroy = nullptr;
    decltype(&::avifImageAllocatePlanes) imageAllocatePlanes = nullptr;
    decltype(&::avifImageSetViewRect) imageSetViewRect = nullptr;
    decltype(&::avifImageSetProfileICC) imageSetProfileIcc = nullptr;
    decltype(&::avifImageRGBToYUV) imageRgbToYuv = nullptr;
    decltype(&::avifImageYUVToRGB) imageYuvToRgb = nullptr;
    decltype(&::avifRGBImageSetDefaults) rgbImageSetDefaults = nullptr;
    decltype(&::avifEncoderCreate) encoderCreate = nullptr;
    decltype(&::avifEncoderDestroy) encoderDestroy = nullptr;
    decltype(&::avifEncoderSetCodecSpecificOption) encoderSetCodecSpecificOption = nullptr;
    decltype(&::avifEncoderAddImage) encoderAddImage = nullptr;
    decltype(&::avifEncoderFinish) encoderFinish = nullptr;
    decltype(&::avifRWDataFree) rwDataFree = nullptr;
};

// The library, loaded on the first call from any thread (libheif also initialised); null
// with `reason` when it or one of the functions cannot be found, on that call and every later
// one.
const HeifLibrary* LoadHeif(std::string& reason);
const AvifLibrary* LoadAvif(std::string& reason);

// The library once a Load call above has returned it; for code that only runs after one
// did (the deleters of what the library made).
const HeifLibrary& Heif();
const AvifLibrary& Avif();

} // namespace mistrand::imaging::detail
