#include "tests/stream_writer.h"

#include <algorithm>
#include <bit>

stream_writer& stream_writer::literals(const std::string& text) {
    for (const uint8_t byte : text) {
        bit("is match", state_, false);
        // Behind a match, the byte that it would have gone on with is context until they differ.
        bool agrees = state_ >= 7 && distance_ - 1 < output_.size();
        const uint8_t predicted = agrees ? output_[output_.size() - distance_] : 0;
        for (int i = 7; i >= 0; --i) {
            const uint32_t value = byte >> i & 1;
            const uint32_t guess = predicted >> i & 1;
            bit("literal", (agrees ? 0x100 << guess : 0) + ((0x100 | byte) >> (i + 1)), value);
            agrees = agrees && value == guess;
        }
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
        output_.push_back(byte);
    }
    return *this;
}

stream_writer& stream_writer::match(uint32_t distance, uint32_t count) {
    bit("is match", state_, true);
    bit("is repeat", state_, false);
    length("match length", count);

    // The slot gives the coded distance's bit count and its two highest bits.
    const uint32_t coded = distance - 1;
    const uint32_t low_bits = coded < 4 ? 0 : std::bit_width(coded) - 2;
    const uint32_t slot = 2 * low_bits + (coded >> low_bits);
    tree("slot " + std::to_string(std::min(count - 2, 3U)), 6, slot);
    if (slot < 14) {
        reversed_tree("low bits " + std::to_string(slot), low_bits, coded);
    } else {
        for (uint32_t i = low_bits - 1; i >= 4; --i) {
            range_ >>= 1;
            low_ += (coded >> i & 1) != 0 ? range_ : 0;
            normalise();
        }
        reversed_tree("align", 4, coded);
    }
    state_ = state_ < 7 ? 7 : 10;
    distance_ = distance;
    copy(count);
    return *this;
}

stream_writer& stream_writer::repeat(uint32_t count) {
    repeat_prefix(true);
    length("repeat length", count);
    state_ = state_ < 7 ? 8 : 11;
    copy(count);
    return *this;
}

stream_writer& stream_writer::short_repeat() {
    repeat_prefix(false);
    state_ = state_ < 7 ? 9 : 11;
    copy(1);
    return *this;
}

stream_writer& stream_writer::end_marker(uint32_t count) {
    return match(0, count);  // coded as 0xffffffff
}

bytes stream_writer::finish(uint32_t code) {
    low_ += code;
    for (int i = 0; i < 4; ++i) {
        shift_out();
    }
    return data_;
}

void stream_writer::repeat_prefix(bool is_long) {
    bit("is match", state_, true);
    bit("is repeat", state_, true);
    bit("is older distance", state_, false);
    bit("is long", state_, is_long);
}

void stream_writer::length(const std::string& table, uint32_t value) {
    bit(table, 0, value >= 10);
    if (value < 10) {
        return tree(table + " low", 3, value - 2);
    }
    bit(table, 1, value >= 18);
    if (value < 18) {
        return tree(table + " middle", 3, value - 10);
    }
    tree(table + " high", 8, value - 18);
}

void stream_writer::copy(uint32_t count) {
    for (; count > 0 && distance_ - 1 < output_.size(); --count) {
        output_.push_back(output_[output_.size() - distance_]);
    }
}

void stream_writer::tree(const std::string& table, uint32_t bits, uint32_t value) {
    for (uint32_t i = bits; i > 0; --i) {
        bit(table, (1U << bits | value) >> i, (value >> (i - 1) & 1) != 0);
    }
}

void stream_writer::reversed_tree(const std::string& table, uint32_t bits, uint32_t value) {
    uint32_t reversed = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        reversed = reversed << 1 | (value >> i & 1);
    }
    tree(table, bits, reversed);
}

void stream_writer::bit(const std::string& table, uint32_t index, bool value) {
    uint32_t& probability = probabilities_.try_emplace({table, index}, 1024).first->second;
    const uint32_t bound = (range_ >> 11) * probability;
    if (value) {
        low_ += bound;
        range_ -= bound;
        probability -= probability >> 5;
    } else {
        range_ = bound;
        probability += (2048 - probability) >> 5;
    }
    normalise();
}

void stream_writer::normalise() {
    ends_on_normalisation = range_ < 1U << 24;
    if (ends_on_normalisation) {
        range_ <<= 8;
        shift_out();
    }
}

void stream_writer::shift_out() {
    if (low_ >> 32 != 0) {  // a carry into the bytes already written
        for (auto byte = data_.rbegin(); ++*byte == 0; ++byte) {
        }
    }
    data_.push_back(low_ >> 24);
    low_ = (low_ & 0xffffff) << 8;
}
