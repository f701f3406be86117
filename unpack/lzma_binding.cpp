#include "unpack/lzma_binding.h"

#include <7zVersion.h>
#include <LzmaDec.h>

static_assert(MY_VER_MAJOR == 9 && MY_VER_MINOR == 22,
              "The binding leans on the inner state of the decoder in LZMA SDK 9.22, and LZMA_SDK "
              "names a different version.");

namespace {

// What the decoder leaves in `remainLen` after an end marker, and at no other time: one more than
// the longest match. Its own name for this, kMatchSpecLenStart, is not in its header.
constexpr unsigned end_marker_seen = 274;

// Hands the decoder more input. Success means that it has come to the limit or an end marker.
decode_result feed(CLzmaDec& decoder, const uint8_t* input, SizeT size) {
    ELzmaStatus status;
    const SRes result =
        LzmaDec_DecodeToDic(&decoder, decoder.dicBufSize, input, &size, LZMA_FINISH_ANY, &status);

    // After an end marker the decoder reports an error unless the range coder has run down to
    // zero. Nothing behind the marker matters here.
    if (decoder.remainLen == end_marker_seen) {
        return decode_result::success;
    }
    // Input that ends too early is no error to the decoder; only the status tells.
    return result == SZ_OK && status != LZMA_STATUS_NEEDS_MORE_INPUT ? decode_result::success
                                                                     : decode_result::data_error;
}

}  // namespace

decode_result decode_stream(const lzma_stream& stream, uint8_t* output, uint32_t limit,
                            uint32_t* cells) {
    if (stream.size == 0) {
        return decode_result::data_error;
    }

    // Set up by hand, since the SDK's own way needs an allocator. The output is the dictionary.
    CLzmaDec decoder;
    decoder.prop = {.lc = stream.lc, .lp = stream.lp, .pb = stream.pb, .dicSize = limit};
    decoder.probs = cells;
    decoder.dic = output;
    decoder.dicBufSize = limit;
    LzmaDec_Init(&decoder);

    // The first byte falls out of the range coder's 32-bit code value and means nothing, but the
    // decoder insists on a zero. It gets one in that byte's place, and asks for more.
    const uint8_t zero = 0;
    feed(decoder, &zero, 1);
    return feed(decoder, stream.data + 1, stream.size - 1);
}
