// PNG read through libpng, JPEG through libjpeg.
#include "tools/teasreel_tool/images.h"

#include <png.h>
#include <algorithm>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
#include <libexif/exif-data.h>
}

namespace {

// Decodes a PNG or JPEG file into 8-bit RGBA pixels. read_image opens the file, looks at its first
// bytes, rewinds and hands the stream to read_png or read_jpeg, so both decoders start at the
// signature. An indexed PNG can also deliver its palette and indices, and then the RGBA form is
// built from those. Both libraries report fatal errors through callbacks that keep a message and
// longjmp back into the reader, which frees the library's state and returns false. JPEG pixels are
// last turned by the EXIF orientation found in the header.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng requires that an error handler does not return, so this one saves the text in read_png's
// message string and jumps to its setjmp, which then returns 1.
void png_error_handler(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error != nullptr) *error = message;
    png_longjmp(png, 1);
}
// Without a handler of its own libpng would print warnings to stderr; here they are dropped and
// decoding goes on.
void png_warning_handler(png_structp, png_const_charp) {}

// A picture of this many pixels is far beyond anything the show can use and
// would only exhaust memory.
constexpr uint64_t MAX_PIXELS = 64u << 20;

// Takes one of two paths: indices first when the file is a palette image and indexed is given,
// otherwise libpng's own conversion to RGBA. On failure *error is set, and *image and *indexed may
// already be partly filled.
bool read_png(std::FILE* file, const std::string& path, RgbaImage* image, IndexedImage* indexed,
              bool* is_indexed, std::string* error) {
    // libpng keeps this string's address as its error pointer, so it has to live as long as png
    // does.
    std::string message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_error_handler,
                                             png_warning_handler);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Covers a failure of either create call, since info stays null when png is null.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = path + ": out of memory";
        return false;
    }
    // Both vectors are declared ahead of setjmp so that a longjmp out of libpng does not skip over
    // their construction or destruction.
    std::vector<png_bytep> rows;
    std::vector<uint8_t> raw;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + ": not a readable PNG (" + message + ")";
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    int colour_type = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    // Widened to 64 bits before multiplying, so the product cannot wrap. 8192x8192 is exactly
    // MAX_PIXELS and passes; 8193x8192 is refused before any pixel memory is taken.
    if (static_cast<uint64_t>(width) * height > MAX_PIXELS) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = path + ": " + std::to_string(width) + "x" + std::to_string(height) + " is too large a picture";
        return false;
    }
    // An indexed PNG keeps its indices also with a transparent entry; its
    // RGBA form has the transparency.
    bool palette_image = colour_type == PNG_COLOR_TYPE_PALETTE;
    // Copied: libpng's own array goes with the read struct.
    uint8_t alphas[256];
    // The number of valid entries in alphas; the rest of that array stays unset and must not be
    // read. A tRNS chunk may be shorter than the palette, and palette entries past its end are
    // opaque.
    int alpha_count = 0;
    if (palette_image && png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_bytep trans = nullptr;
        png_get_tRNS(png, info, &trans, &alpha_count, nullptr);
        alpha_count = trans != nullptr ? std::min(alpha_count, 256) : 0;
        if (alpha_count > 0) std::memcpy(alphas, trans, static_cast<size_t>(alpha_count));
    }
    if (is_indexed != nullptr) *is_indexed = false;

    if (palette_image && indexed != nullptr) {
        // Read the indices themselves first; the RGBA form is made from them.
        if (depth < 8) png_set_packing(png);
        png_set_interlace_handling(png);
        // Applies the transformations requested above, so they have to be set before this call and
        // rows read after it.
        png_read_update_info(png, info);
        // One byte per index at every depth, because png_set_packing spreads 1, 2 and 4 bit
        // indices over whole bytes without changing their values. A 10x4 picture takes 40 bytes.
        raw.resize(static_cast<size_t>(width) * height);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + static_cast<size_t>(y) * width;
        png_read_image(png, rows.data());
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        indexed->width = static_cast<int>(width);
        indexed->height = static_cast<int>(height);
        // Cleared first so that an index beyond the file's palette gives black and not a colour
        // left from an earlier picture.
        indexed->palette.fill(0);
        for (int i = 0; i < count && i < 256; ++i) {
            indexed->palette[i * 3] = colours[i].red;
            indexed->palette[i * 3 + 1] = colours[i].green;
            indexed->palette[i * 3 + 2] = colours[i].blue;
        }
        indexed->palette_size = count;
        indexed->pixels = raw;
        // Frees the array colours points to, so the palette has to be copied by now.
        png_destroy_read_struct(&png, &info, nullptr);
        image->width = indexed->width;
        image->height = indexed->height;
        image->rgba.resize(raw.size() * 4);
        for (size_t i = 0; i < raw.size(); ++i) {
            // An index is at most 255, so the last byte touched is 255 * 3 + 2 = 767, still inside
            // the 768-byte palette.
            const uint8_t* c = &indexed->palette[raw[i] * 3];
            image->rgba[i * 4] = c[0];
            image->rgba[i * 4 + 1] = c[1];
            image->rgba[i * 4 + 2] = c[2];
            // With alpha_count 1, index 0 takes alphas[0] and indices 1 to 255 become 255, fully
            // opaque.
            image->rgba[i * 4 + 3] = raw[i] < alpha_count ? alphas[raw[i]] : 255;
        }
        if (is_indexed != nullptr) *is_indexed = true;
        return true;
    }

    // Everything else as 8-bit RGBA.
    if (depth == 16) png_set_strip_16(png);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Gives pixels without an alpha channel an opaque one; libpng leaves pixels that already have
    // alpha as they are. Either way a pixel ends up as the 4 bytes the row pointers below count
    // on.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->rgba.assign(static_cast<size_t>(width) * height * 4, 0);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image->rgba.data() + static_cast<size_t>(y) * width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// manager must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast
// that to JpegError to reach jump and message.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg expects error_exit not to return. The text is formatted before the jump because
// read_jpeg's cleanup destroys the state it is made from.
void jpeg_error_exit(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, e->message);
    std::longjmp(e->jump, 1);
}

// A file that ends early is only a warning to libjpeg, which fills the rest
// grey: here it is an error. Other warnings (stray bytes) are harmless.
void jpeg_message(j_common_ptr info, int level) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        info->err->format_message(info, e->message);
        std::longjmp(e->jump, 1);
    }
}

// EXIF's orientation (1..8; 1 as shot) from the file's APP1 marker, by libexif.
int exif_orientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        // The length is tested before memcmp so that a short marker is not read past its end. APP1
        // segments without the Exif prefix are passed over and the search goes on.
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        ExifData* data = exif_data_new_from_data(m->data, m->data_length);
        if (data == nullptr) return 1;
        int orientation = 1;
        if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION))
            if (entry->format == EXIF_FORMAT_SHORT && entry->components == 1)
                orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
        exif_data_unref(data);
        // A value outside 1..8 counts as 1, so orient leaves such a picture alone.
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
    }
    return 1;
}

// The picture turned the way EXIF orientation o says it is to be seen.
void orient(RgbaImage* image, int o) {
    if (o <= 1) return;
    const int w = image->width, h = image->height;
    // Orientations 5 to 8 exchange rows and columns, so the result is h wide and w high.
    const bool swap = o >= 5;
    RgbaImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.rgba.resize(image->rgba.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = 0, sy = 0;  // where the pixel seen at (x, y) is stored
            switch (o) {
            case 2: sx = w - 1 - x, sy = y; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sx = x, sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            // For a stored 4x3 picture the result is 3x4, and its top left pixel comes from sx =
            // 0, sy = 2, the stored bottom left: a quarter turn clockwise.
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            case 8: sx = w - 1 - y, sy = x; break;
            default: break;
            }
            std::memcpy(&out.rgba[(static_cast<size_t>(y) * out.width + x) * 4],
                        &image->rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4);
        }
    *image = std::move(out);
}

bool read_jpeg(std::FILE* file, const std::string& path, RgbaImage* image, std::string* error) {
    jpeg_decompress_struct info;
    JpegError e;
    // Fills in libjpeg's default handlers, so the two replacements have to be set afterwards.
    info.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = jpeg_error_exit;
    e.manager.emit_message = jpeg_message;
    e.message[0] = '\0';
    std::vector<uint8_t> row;
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&info);
        *error = path + ": not a readable JPEG (" + e.message + ")";
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = 1024L << 20;  // a gigabyte at most, whatever the file claims
    jpeg_stdio_src(&info, file);
    // libjpeg discards APP1 unless told to keep it, so this has to come before jpeg_read_header
    // for exif_orientation to find the marker.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    // Its size from the header, before anything as large is allocated.
    if (static_cast<uint64_t>(info.image_width) * info.image_height > MAX_PIXELS) {
        *error = path + ": " + std::to_string(info.image_width) + "x" + std::to_string(info.image_height) +
                 " is too large a picture";
        jpeg_destroy_decompress(&info);
        return false;
    }
    const int orientation = exif_orientation(info);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool inverted = cmyk && info.saw_Adobe_marker;  // Adobe's CMYK is stored inverted
    // Set between reading the header, which picks a default, and starting decompression, which
    // fixes it. libjpeg turns YCCK into CMYK but not CMYK into RGB, so the loop below does that
    // step.
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const int channels = cmyk ? 4 : 3;
    image->width = static_cast<int>(info.output_width);
    image->height = static_cast<int>(info.output_height);
    // Filling with 255 sets alpha to opaque; the loop then writes just the three colour bytes.
    image->rgba.assign(static_cast<size_t>(image->width) * image->height * 4, 255);
    row.resize(static_cast<size_t>(info.output_width) * channels);
    while (info.output_scanline < info.output_height) {
        size_t y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        uint8_t* out = image->rgba.data() + y * image->width * 4;
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* in = &row[static_cast<size_t>(x) * channels];
            if (!cmyk) {
                out[x * 4] = in[0], out[x * 4 + 1] = in[1], out[x * 4 + 2] = in[2];
                continue;
            }
            // Ink to light: each colour is what its ink and the black leave.
            int k = inverted ? in[3] : 255 - in[3];
            for (int c = 0; c < 3; ++c) {
                int ink = inverted ? in[c] : 255 - in[c];
                // The 127 rounds the division to nearest. Here ink and k both hold the light let
                // through: 128 and 128 give (16384 + 127) / 255 = 64, while k = 0, full black,
                // gives 0.
                out[x * 4 + c] = static_cast<uint8_t>((ink * k + 127) / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    orient(image, orientation);
    return true;
}

}  // namespace

bool read_image(const std::string& path, RgbaImage* image, IndexedImage* indexed, bool* is_indexed,
                std::string* error) {
    // Set here as well because read_jpeg does not touch it and the early failures return before
    // read_png could.
    if (is_indexed != nullptr) *is_indexed = false;
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t magic[8] = {};
    size_t got = std::fread(magic, 1, sizeof magic, file.get());
    std::rewind(file.get());
    // png_sig_cmp returns 0 on a match. A file shorter than 8 bytes cannot be a PNG but may still
    // be tested for the JPEG start below.
    if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) return read_png(file.get(), path, image, indexed, is_indexed, error);
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return read_jpeg(file.get(), path, image, error);
    *error = path + ": neither a PNG nor a JPEG picture";
    return false;
}
