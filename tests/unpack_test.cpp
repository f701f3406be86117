// The header and the decoder binding on the host. Every buffer has its exact size, so that the
// sanitizers catch the first byte out of bounds.

#include "unpack/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/stream_writer.h"
#include "tests/support.h"

volatile loader_data_block loader_data;

namespace {

constexpr decode_result success = decode_result::success;
constexpr decode_result data_error = decode_result::data_error;
constexpr char untouched = '?';

struct decoded {
    decode_result result;
    std::string output;
};

decoded decode(std::span<const uint8_t> data, uint32_t limit, uint32_t lc = 0, uint32_t lp = 0,
               uint32_t pb = 0) {
    const bytes input(data.begin(), data.end());
    bytes output(limit, untouched);
    std::vector<uint32_t> cells(cell_count(lc, lp), 0xdeadbeef);
    const lzma_stream stream = {lc, lp, pb, input.data(), static_cast<uint32_t>(input.size())};
    const decode_result result = decode_stream(stream, output.data(), limit, cells.data());
    return {result, {output.begin(), output.end()}};
}

TEST(payload, header_gives_the_properties_and_the_low_size_word) {
    const bytes header = {0xed, 1, 2, 3, 4, 0x35, 0xf1, 0xee, 0x80, 0xff, 0xff, 0xff, 0xff};
    loader_data.payload_cursor.read_pointer = header.data();
    loader_data.payload_cursor.remaining = header.size();
    EXPECT_EQ(read_payload_header(), 0xed);
    EXPECT_EQ(+loader_data.unpacked_size, 0x80eef135);
    EXPECT_EQ(+loader_data.payload_cursor.read_pointer, header.data() + header.size());
    EXPECT_EQ(+loader_data.payload_cursor.remaining, 0);
}

TEST(payload, every_properties_byte_is_split_or_refused) {
    const auto& stored = loader_data.stream_properties;
    for (uint32_t byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        EXPECT_EQ(split_stream_properties(byte) == properties_result::accepted, byte < 225);
        EXPECT_TRUE(stored.lc <= 8 && stored.lp <= 4 && stored.pb <= 4);
        // A refusal stores nothing, so the last accepted byte stays.
        EXPECT_EQ((stored.pb * 5 + stored.lp) * 9 + stored.lc, std::min(byte, 224U));
    }
}

TEST(decoder, unpacks_what_the_real_encoder_packs) {
    const bytes kernel = sample_kernel(200'000);
    const uint32_t properties[][3] = {{0, 0, 0}, {1, 2, 2}, {3, 0, 2}, {0, 4, 1}, {8, 4, 4}};
    for (const auto& [lc, lp, pb] : properties) {
        const std::string options =
            "-lc" + std::to_string(lc) + " -lp" + std::to_string(lp) + " -pb" + std::to_string(pb);
        SCOPED_TRACE(options);
        const bytes packed = pack(kernel, options);
        const decoded got =
            decode(std::span(packed).subspan(header_size), kernel.size(), lc, lp, pb);
        EXPECT_EQ(got.result, success);
        EXPECT_TRUE(bytes(got.output.begin(), got.output.end()) == kernel);
    }
}

stream_writer text(const std::string& literals) {
    return stream_writer().literals(literals);
}

bytes with_first_byte(uint8_t byte, bytes data) {
    data[0] = byte;
    return data;
}

bytes with_trailer(bytes data) {
    data.resize(data.size() + 64, 0xff);
    return data;
}

TEST(decoder, hand_made_streams) {
    const struct {
        const char* name;
        bytes data;
        decode_result result;
        std::string output;  // as long as the limit
    } cases[] = {
        {"every kind of symbol",
         text("abc").match(3, 4).literals("x").repeat(2).short_repeat().finish(), success,
         "abcabcaxcax"},
        {"first byte not zero", with_first_byte(0xff, text("abc").finish()), success, "abc"},
        {"code value not zero at the limit", text("abc").finish(1), success, "abc"},
        {"limit 0", bytes(5, 0xff), success, ""},
        {"limit inside a match", text("ab").match(2, 273).finish(), success, "ababa"},
        {"damage behind the limit", text("ab").match(9, 2).finish(), success, "ab"},
        {"trailing bytes", with_trailer(text("abc").finish()), success, "abc"},
        {"distance back to the first byte", text("abc").match(3, 2).finish(), success, "abcab"},

        {"end marker first", text("").end_marker().finish(), success, "??"},
        {"end marker early", text("ab").end_marker().finish(), success, "ab??"},
        {"end marker of any length", text("ab").end_marker(273).finish(), success, "ab??"},
        {"end marker, code value not zero", text("ab").end_marker().finish(1), success, "ab??"},
        {"symbols behind an end marker",
         with_trailer(text("ab").end_marker().literals("cd").finish()), success, "ab??"},

        {"no data", {}, data_error, ""},
        {"four bytes of data", bytes(4), data_error, ""},
        {"input ends before the limit", text("abc").finish(), data_error, "abc??"},
        {"distance one too far", text("abc").match(4, 2).finish(), data_error, "abc??"},
        {"distance too far, more input behind", with_trailer(text("abc").match(4, 2).finish()),
         data_error, "abc??"},
        {"distance next to the end marker's", text("a").match(0xffffffff, 2).finish(), data_error,
         "a??"},
        {"match first", text("").match(1, 2).finish(), data_error, "??"},
        {"repeat first", text("").repeat(2).finish(), data_error, "??"},
        {"short repeat first", text("").short_repeat().finish(), data_error, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const decoded got = decode(c.data, c.output.size());
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.output, c.output);
    }
}

TEST(decoder, reaches_back_over_the_whole_of_the_largest_kernel) {
    stream_writer writer = text("abc").match(1, 2);
    uint32_t written = 5;
    for (; written + 273 + 2 <= kernel_size_max; written += 273) {
        writer.repeat(273);
    }
    const decoded got = decode(writer.match(written, 2).finish(), written + 2);
    EXPECT_EQ(got.result, success);
    EXPECT_EQ(got.output.substr(written - 1), "cab");
}

TEST(decoder, needs_the_byte_of_the_final_normalisation_but_not_its_value) {
    for (const bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "stopped by an end marker" : "stopped by the limit");
        std::string literals;
        stream_writer writer;
        while (!writer.ends_on_normalisation) {
            literals += static_cast<char>('a' + literals.size());
            writer = marker ? text(literals).end_marker() : text(literals);
        }
        const std::string output = marker ? literals + untouched : literals;
        bytes data = writer.finish();

        data.back() ^= 0xff;
        const decoded got = decode(data, output.size());
        EXPECT_EQ(got.result, success);
        EXPECT_EQ(got.output, output);

        data.pop_back();
        EXPECT_EQ(decode(data, output.size()).result, data_error);
    }
}

TEST(decoder, stays_in_its_buffers_whatever_is_cut_off_or_damaged) {
    const bytes kernel = sample_kernel(600);
    const bytes packed = pack(kernel);
    bytes data(packed.begin() + header_size, packed.end());

    for (size_t length = 0; length < data.size(); ++length) {
        EXPECT_EQ(decode(std::span(data).first(length), kernel.size(), 1, 2, 2).result, data_error)
            << "cut to " << length;
    }
    // Damage may pass unnoticed, so here the sanitizers are the judge.
    for (uint8_t& byte : data) {
        for (const uint8_t flip : {0x01, 0x10, 0x80, 0xff}) {
            byte ^= flip;
            decode(data, kernel.size(), 1, 2, 2);
            byte ^= flip;
        }
    }
}

}  // namespace
