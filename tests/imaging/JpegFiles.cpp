/*
 * Compresses a picture into a JPEG in memory through libjpeg, taking its layout from a settings
 * struct. MakeJpeg turns a per-sample function into a row callback and passes it to
 * MakeJpegFromRows, which sets up the compressor, pulls the rows from the top down and returns the
 * bytes.
 */
#include "imaging/JpegFiles.h"

#include <cstdlib>
#include <vector>

namespace mistrand::testsupport {

std::vector<std::uint8_t> MakeJpegFromRows(int w, int h, const JpegLayout& layout,
                                           const RowFunction& rows) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.input;
    jpeg_set_defaults(&cinfo);
    // Has to come before the sampling factors and the progressive script: setting the colour space
    // resets the components that both build on.
    if (layout.stored != JCS_UNKNOWN) {
        jpeg_set_colorspace(&cinfo, layout.stored);
    }
    jpeg_set_quality(&cinfo, layout.quality, TRUE);
    if (layout.progressive) {
        jpeg_simple_progression(&cinfo);
    }
    cinfo.arith_code = layout.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = layout.restartRows;
    if (layout.fullChroma) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    // Applied after fullChroma, so these win for the first component; 2 and 1 over the default
    // YCbCr give 4:2:2.
    if (layout.lumaH > 0 && layout.lumaV > 0) {
        cinfo.comp_info[0].h_samp_factor = layout.lumaH;
        cinfo.comp_info[0].v_samp_factor = layout.lumaV;
    }
    std::vector<jpeg_scan_info> scans;
    if (layout.scanPerComponent) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = c;
            // With Ss, Ah and Al left zero, coefficients 0 to 63 go out in one pass, which keeps
            // the scan sequential.
            scan.Se = DCTSIZE2 - 1;
            scans.push_back(scan);
        }
        // libjpeg keeps only this pointer, so it is taken once the vector has stopped growing, and
        // `scans` must outlive jpeg_finish_compress.
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!layout.icc.empty()) {
        jpeg_write_icc_profile(&cinfo, layout.icc.data(),
                               static_cast<unsigned int>(layout.icc.size()));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * layout.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        rows(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

std::vector<std::uint8_t> MakeJpeg(int w, int h, const JpegLayout& layout,
                                   ChannelFunction channel) {
    return MakeJpegFromRows(w, h, layout, [&](int y, std::uint8_t* row) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < layout.components; ++c) {
                // Samples are interleaved: with 3 components, x = 2 and c = 1 land in byte 7.
                row[static_cast<std::size_t>(x * layout.components + c)] = channel(x, y, c);
            }
        }
    });
}

} // namespace mistrand::testsupport
