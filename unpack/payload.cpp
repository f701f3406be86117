// The payload is one LZMA stream. Its numbers are little-endian:
//
//   offset 0   properties byte, (pb * 5 + lp) * 9 + lc
//          1   dictionary size, 32 bits
//          5   unpacked size, 64 bits
//         13   range-coded data, up to the end of the image

#include "unpack/unpack.h"

namespace {

uint32_t payload_read_word() {
    uint32_t word = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        word |= payload_read_byte() << shift;
    }
    return word;
}

}  // namespace

uint32_t payload_read_byte() {
    auto& cursor = loader_data.payload_cursor;
    cursor.remaining = cursor.remaining - 1;
    const uint8_t* next = cursor.read_pointer;
    const uint32_t byte = *next;
    cursor.read_pointer = next + 1;
    return byte;
}

uint32_t read_payload_header() {
    const uint32_t properties = payload_read_byte();
    payload_read_word();  // the dictionary size: the whole output is the dictionary
    loader_data.unpacked_size = payload_read_word();
    payload_read_word();  // the size's high word
    return properties;
}

properties_result split_stream_properties(uint32_t properties) {
    if (properties >= 9 * 5 * 5) {
        return properties_result::refused;
    }
    loader_data.stream_properties.pb = properties / 45;
    loader_data.stream_properties.lp = properties % 45 / 9;
    loader_data.stream_properties.lc = properties % 9;
    return properties_result::accepted;
}
