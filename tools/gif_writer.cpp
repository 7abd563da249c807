// The show's picture format: GIF87a with "000" in place of the signature.
#include "tools/gif_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr int MAX_CODE_WIDTH = 12;
constexpr int TABLE_SIZE = 1 << MAX_CODE_WIDTH;

void put16(std::string& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Codes packed least significant bit first into sub-blocks of up to 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(std::string& out) : out_(out) {}
    void put(int code, int width) {
        accumulator_ |= static_cast<uint32_t>(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            byte(static_cast<uint8_t>(accumulator_ & 0xFF));
            accumulator_ >>= 8;
            bits_ -= 8;
        }
    }
    void finish() {
        if (bits_ > 0) byte(static_cast<uint8_t>(accumulator_ & 0xFF));
        bits_ = 0;
        accumulator_ = 0;
        flush_block();
        out_.push_back('\0');  // the zero-length block that ends the image data
    }

private:
    void byte(uint8_t b) {
        block_.push_back(static_cast<char>(b));
        if (block_.size() == 255) flush_block();
    }
    void flush_block() {
        if (block_.empty()) return;
        out_.push_back(static_cast<char>(block_.size()));
        out_ += block_;
        block_.clear();
    }
    std::string& out_;
    std::string block_;
    uint32_t accumulator_ = 0;
    int bits_ = 0;
};
}  // namespace

std::string encode_picture(const uint8_t* pixels, int width, int height, const uint8_t* palette_rgb8,
                           int min_code_size) {
    if (min_code_size < 1) min_code_size = 1;
    if (min_code_size > MAX_CODE_WIDTH - 1) min_code_size = MAX_CODE_WIDTH - 1;
    if (width < 0) width = 0;
    if (height < 0) height = 0;

    std::string out = "00087a";
    put16(out, width);
    put16(out, height);
    out.push_back(static_cast<char>(0xF7));  // global table of 256 entries, 8-bit colour
    out.push_back('\0');                     // background colour
    out.push_back('\0');                     // aspect ratio
    if (palette_rgb8 != nullptr)
        out.append(reinterpret_cast<const char*>(palette_rgb8), 768);
    else
        out.append(768, '\0');
    out.push_back(',');
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    out.push_back('\0');  // no local table, not interlaced
    out.push_back(static_cast<char>(min_code_size));

    const int clear_code = 1 << min_code_size;
    const int end_code = clear_code + 1;
    const int first_free = clear_code + 2;
    const int root_mask = clear_code - 1;
    const int alphabet = clear_code;

    // child[prefix * alphabet + root] = the code for prefix followed by root, 0 for none
    std::vector<uint16_t> child(static_cast<size_t>(TABLE_SIZE) * alphabet, 0);
    CodeWriter writer(out);
    int code_width = min_code_size + 1;
    int next_free = first_free;
    auto reset = [&] {
        std::fill(child.begin(), child.end(), 0);
        code_width = min_code_size + 1;
        next_free = first_free;
    };

    writer.put(clear_code, code_width);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (count > 0) {
        int current = pixels[0] & root_mask;
        for (size_t i = 1; i < count; ++i) {
            int root = pixels[i] & root_mask;
            uint16_t& next = child[static_cast<size_t>(current) * alphabet + root];
            if (next != 0) {
                current = next;
                continue;
            }
            writer.put(current, code_width);
            next = static_cast<uint16_t>(next_free);
            // The reader assigns each code one step later than we do, so widen
            // only once the code just assigned no longer fits.
            if (next_free == (1 << code_width) && code_width < MAX_CODE_WIDTH) ++code_width;
            ++next_free;
            if (next_free == TABLE_SIZE) {
                writer.put(clear_code, code_width);
                reset();
            }
            current = root;
        }
        writer.put(current, code_width);
    }
    writer.put(end_code, code_width);
    writer.finish();
    out.push_back(';');
    return out;
}

bool write_picture_file(const std::string& path, const uint8_t* pixels, int width, int height,
                        const uint8_t* palette_rgb8, std::string* error) {
    std::string bytes = encode_picture(pixels, width, height, palette_rgb8);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error != nullptr) *error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int write_errno = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        write_errno = errno;
    }
    if (!ok) {
        if (error != nullptr) *error = path + ": " + std::strerror(write_errno);
        std::remove(path.c_str());
    }
    return ok;
}
