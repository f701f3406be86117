// The LZMA SDK's decoder, bound to plain buffers. It knows no fixed address.
#pragma once

#include <stdint.h>

struct lzma_stream {
    uint32_t lc, lp, pb;  // at most 8, 4 and 4
    const uint8_t* data;  // the range-coded data, without the header
    uint32_t size;
};

enum class decode_result { success, data_error };

// Decodes until `limit` bytes are written or an end marker comes; either is success. `cells` is
// scratch memory of 1846 + (768 << (lc + lp)) words. Whatever the data holds, no memory outside the
// three buffers is touched. There is no checksum: damaged data may also succeed, with wrong bytes.
decode_result decode_stream(const lzma_stream& stream, uint8_t* output, uint32_t limit,
                            uint32_t* cells);
