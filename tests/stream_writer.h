// Writes range-coded LZMA data symbol by symbol, with lc, lp and pb all 0. It writes whatever it is
// told to, so it can make the streams that no real encoder would.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "tests/support.h"

class stream_writer {
public:
    stream_writer& literals(const std::string& text);
    stream_writer& match(uint32_t distance, uint32_t length);  // distance 1 is the last byte
    stream_writer& repeat(uint32_t length);                    // at the last match's distance
    stream_writer& short_repeat();
    stream_writer& end_marker(uint32_t length = 2);

    // `code` is what the decoder's code value will be after the last symbol; encoders leave 0.
    bytes finish(uint32_t code = 0);

    // Whether the stream's last byte will serve only the normalisation behind the last bit.
    bool ends_on_normalisation = false;

private:
    void bit(const std::string& table, uint32_t index, bool value);
    void tree(const std::string& table, uint32_t bits, uint32_t value);
    void reversed_tree(const std::string& table, uint32_t bits, uint32_t value);
    void length(const std::string& table, uint32_t value);
    void repeat_prefix(bool is_long);
    void copy(uint32_t count);
    void normalise();
    void shift_out();

    std::map<std::pair<std::string, uint32_t>, uint32_t> probabilities_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xffffffff;
    bytes data_ = {0};
    uint32_t state_ = 0;
    uint32_t distance_ = 1;
    bytes output_;
};
