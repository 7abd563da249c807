// The picture reader: a GIF87a layout whose first three bytes read "000",
// one 256-colour image, decoded straight into the destination.
//
// The code stream is trusted no further than it can be checked cheaply:
// - the stream ends (as if by the end code) at the end of the file or at a
//   zero-length sub-block, and nothing past that is read;
// - a code above the one being defined is taken as that code, so every
//   table entry refers only to entries before it and no chain can leave the
//   tables or loop;
// - decoding stops once destination_size pixels have been written.
#include "graphics/picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc_files.h"

namespace {
constexpr int16_t MAX_CODE_WIDTH = 12;
constexpr int TABLE_ENTRIES = 4097;

const uint16_t code_masks[MAX_CODE_WIDTH + 1] = {0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
                                                 0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

// The decoder's state, set afresh by every call.
std::FILE* picture_file;
uint8_t block_buffer[257];
int16_t block_position;    // next byte of block_buffer
int16_t block_bytes_left;  // bytes of the current sub-block not yet taken
bool stream_ended;         // end of file or the zero-length sub-block seen
uint8_t current_byte;
int16_t bits_left;         // bits of current_byte not yet taken
uint32_t code_accumulator;

int16_t code_width, clear_code, end_code, first_free, next_free, code_limit, prev_code, first_char;
uint8_t* string_stack;
uint8_t* suffix_table;
uint16_t* prefix_table;

// Header fields: a short file gives zeros for what is missing.
void read_bytes(uint8_t* into, size_t count) {
    size_t got = std::fread(into, 1, count, picture_file);
    if (got < count) std::memset(into + got, 0, count - got);
}

void skip_bytes(size_t count) {
    uint8_t dropped[8];
    while (count > 0) {
        size_t step = count < sizeof dropped ? count : sizeof dropped;
        read_bytes(dropped, step);
        count -= step;
    }
}

uint16_t read_u16() {
    uint8_t b[2];
    read_bytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Reads the next sub-block into block_buffer; false once the stream has ended.
bool read_sub_block() {
    block_position = 0;
    block_bytes_left = 0;
    if (stream_ended) return false;
    int count = std::fgetc(picture_file);
    if (count == EOF || count == 0) {
        stream_ended = true;
        return false;
    }
    size_t got = std::fread(block_buffer, 1, static_cast<size_t>(count), picture_file);
    if (got == 0) {
        stream_ended = true;
        return false;
    }
    block_bytes_left = static_cast<int16_t>(got);
    return true;
}

// The next byte of the code stream, or false when there is none.
bool take_byte(uint8_t* byte) {
    if (block_bytes_left <= 0 && !read_sub_block()) return false;
    *byte = block_buffer[block_position++];
    --block_bytes_left;
    return true;
}

}  // namespace

// The next code_width bits of the image data, least significant bit first.
// Gives end_code when the stream ends before a whole code.
int16_t next_code() {
    if (bits_left == 0) {
        if (!take_byte(&current_byte)) return end_code;
        bits_left = 8;
    }
    code_accumulator = static_cast<uint32_t>(current_byte >> (8 - bits_left));
    int16_t gathered = bits_left;
    while (code_width > gathered) {
        if (!take_byte(&current_byte)) return end_code;
        code_accumulator |= static_cast<uint32_t>(current_byte) << gathered;
        gathered += 8;
    }
    bits_left = static_cast<int16_t>(gathered - code_width);
    return static_cast<int16_t>(code_accumulator & code_masks[code_width]);
}

namespace {
uint8_t* pixel_out;
uint32_t pixels_left;  // room left in the destination

void reset_table(int16_t min_code_size) {
    code_width = static_cast<int16_t>(min_code_size + 1);
    next_free = first_free;
    code_limit = static_cast<int16_t>(1 << code_width);
}

// The stream starts as if a clear code stood before it: an encoder need not
// send one first, and the first code is then a root code like any after a clear.
void decode(int16_t min_code_size) {
    int16_t stack_top = 0;
    bool after_clear = true;  // the next code starts a fresh table
    while (pixels_left > 0) {
        int16_t c = next_code();
        if (c == end_code) return;
        if (c == clear_code) {
            reset_table(min_code_size);
            after_clear = true;  // a run of clear codes counts as one
            continue;
        }
        if (after_clear) {
            after_clear = false;
            if (c >= next_free) c = 0;
            prev_code = first_char = c;
            *pixel_out++ = static_cast<uint8_t>(c);
            --pixels_left;
            continue;
        }
        // A code beyond the one being defined would name an entry that does
        // not exist yet; it is read as the one being defined.
        if (c > next_free) c = next_free;
        int16_t code = c;
        if (code >= next_free) {
            code = prev_code;
            string_stack[stack_top++] = static_cast<uint8_t>(first_char);
        }
        while (code >= first_free && stack_top < TABLE_ENTRIES - 1) {
            string_stack[stack_top++] = suffix_table[code];
            code = static_cast<int16_t>(prefix_table[code]);
        }
        string_stack[stack_top++] = static_cast<uint8_t>(code);
        if (next_free < code_limit) {
            first_char = code;
            suffix_table[next_free] = static_cast<uint8_t>(code);
            prefix_table[next_free] = static_cast<uint16_t>(prev_code);
            ++next_free;
            prev_code = c;
        }
        if (next_free >= code_limit && code_width < MAX_CODE_WIDTH) {
            code_limit = static_cast<int16_t>(code_limit * 2);
            ++code_width;
        }
        while (stack_top > 0 && pixels_left > 0) {
            *pixel_out++ = string_stack[--stack_top];
            --pixels_left;
        }
        stack_top = 0;
    }
}
}  // namespace

int load_picture(const char* name, uint8_t* destination, PaletteEntry* palette, uint16_t* width,
                 uint16_t* height, uint32_t destination_size) {
    picture_file = pc_open_read(name);
    if (picture_file == nullptr) return 0;

    uint8_t signature[6];
    read_bytes(signature, 6);
    if (signature[0] != '0' || signature[1] != '0' || signature[2] != '0') {
        std::fclose(picture_file);
        return 0;
    }
    skip_bytes(7);  // screen descriptor

    auto* colours = reinterpret_cast<uint8_t*>(palette);
    for (int i = 0; i < PC_DAC_BYTES; i += 3) {
        uint8_t rgb[3];
        read_bytes(rgb, 3);
        if (colours != nullptr) {
            colours[i] = static_cast<uint8_t>(rgb[0] >> 2);
            colours[i + 1] = static_cast<uint8_t>(rgb[1] >> 2);
            colours[i + 2] = static_cast<uint8_t>(rgb[2] >> 2);
        }
    }

    skip_bytes(5);  // image separator and position
    uint16_t image_width = read_u16();
    if (width != nullptr) *width = image_width;
    uint16_t image_height = read_u16();
    if (height != nullptr) *height = image_height;
    if (destination == nullptr) {
        std::fclose(picture_file);
        return 1;
    }

    skip_bytes(1);  // image flags
    uint8_t min_code_size;
    read_bytes(&min_code_size, 1);
    if (min_code_size < 2 || min_code_size > 9) {
        std::fclose(picture_file);
        return 0;
    }

    string_stack = static_cast<uint8_t*>(std::malloc(TABLE_ENTRIES));
    suffix_table = static_cast<uint8_t*>(std::calloc(TABLE_ENTRIES, 1));
    prefix_table = static_cast<uint16_t*>(std::calloc(TABLE_ENTRIES, sizeof(uint16_t)));
    int result = 0;
    if (string_stack != nullptr && suffix_table != nullptr && prefix_table != nullptr) {
        clear_code = static_cast<int16_t>(1 << min_code_size);
        end_code = static_cast<int16_t>(clear_code + 1);
        first_free = static_cast<int16_t>(clear_code + 2);
        reset_table(min_code_size);
        bits_left = 0;
        block_bytes_left = 0;
        block_position = 0;
        stream_ended = false;
        prev_code = first_char = 0;
        pixel_out = destination;
        pixels_left = destination_size;
        decode(min_code_size);
        result = 1;
    }
    std::free(string_stack);
    std::free(suffix_table);
    std::free(prefix_table);
    string_stack = suffix_table = nullptr;
    prefix_table = nullptr;
    std::fclose(picture_file);
    picture_file = nullptr;
    return result;
}
