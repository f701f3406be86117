#include "unpack/unpack.h"

decode_result decode_kernel() {
    const lzma_stream stream = {
        .lc = loader_data.stream_properties.lc,
        .lp = loader_data.stream_properties.lp,
        .pb = loader_data.stream_properties.pb,
        .data = loader_data.payload_cursor.read_pointer,
        .size = loader_data.payload_cursor.remaining,
    };
    loader_data.stream_properties.workspace = decoder_workspace;
    return decode_stream(stream, reinterpret_cast<uint8_t*>(load_address),
                         loader_data.unpacked_size, decoder_workspace);
}
