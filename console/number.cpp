/*
 * Turns a 32-bit magnitude into digits of a chosen base in the caller's buffer, with sign and
 * padding.
 */
#include "console/console.h"

namespace {

void reverse(char* bytes, int32_t length) {
    for (int32_t left = 0, right = length - 1; left < right; ++left, --right) {
        const char byte = bytes[left];
        bytes[left] = bytes[right];
        bytes[right] = byte;
    }
}

}  // namespace

// Division yields the last digit first, so the field is built backwards and then turned round.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative, int32_t width,
                      uint32_t left_adjust, char pad, uint32_t upper_case) {
    const char first_letter = upper_case ? 'A' : 'a';
    int32_t text_length = 0;
    // Runs at least once, so that 0 gives one digit.
    do {
        const uint32_t digit = value % base;
        value /= base;
        buffer[text_length++] =
            static_cast<char>(digit < 10 ? '0' + digit : first_letter + digit - 10);
    } while (value != 0);
    if (negative) {
        buffer[text_length++] = '-';
    }

    const int32_t field_length = width > text_length ? width : text_length;
    for (int32_t i = text_length; i < field_length; ++i) {
        buffer[i] = left_adjust ? ' ' : pad;
    }
    // With 42, width 5 and pad '0' the buffer holds 24-00 and becomes 2400-. In a field without
    // padding both indices are the same, and the sign, written last, stays.
    if (negative && !left_adjust && pad == '0') {  // -0042, not 00-42
        buffer[text_length - 1] = '0';
        buffer[field_length - 1] = '-';
    }

    // Behind left-adjusted text the blanks stay where they are.
    reverse(buffer, left_adjust ? text_length : field_length);
    return field_length;
}
