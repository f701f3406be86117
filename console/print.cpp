/*
 * Prints a format by cutting it into literal runs and conversions and sending each piece through
 * console_write(). lp_Print() moves one pointer along the format: parse_style() takes it from
 * behind a '%' to the conversion character, then send_number() or send_text() lays the field out
 * in a buffer on the stack. The length is checked before anything is written to that buffer, since
 * format_number() does not check it.
 */
#include "console/console.h"
#include "soc/halt.h"

namespace {

// The longest literal run, and the longest field.
constexpr int32_t piece_max = 256;

// What stands between a '%' and its conversion character.
struct field_style {
    bool left_adjust;
    char pad;
    int32_t width;
};

void stop_if_too_long(int32_t length) {
    static constexpr char message[] = "fatal error in lp_Print!";
    if (length > piece_max) {
        // Sent directly, without formatting, and without the terminating NUL.
        console_write(nullptr, message, sizeof message - 1);
        loop_forever();
    }
}

// Counts the bytes before the first `stop` or NUL.
int32_t length_before(const char* text, char stop) {
    int32_t length = 0;
    while (text[length] != stop && text[length] != '\0') {
        ++length;
    }
    return length;
}

bool is_digit(char byte) {
    return byte >= '0' && byte <= '9';
}

// Steps over `byte` if it comes next, and tells whether it did. No caller asks for NUL, so `scan`
// cannot pass the end of the string.
bool skip(const char*& scan, char byte) {
    if (*scan != byte) {
        return false;
    }
    ++scan;
    return true;
}

// Moves `scan` from behind a '%' to the conversion character.
field_style parse_style(const char*& scan) {
    // The order is fixed: %-08x is read in full, but in %0-8x the '-' ends the style and is
    // printed as an unknown conversion, followed by 8x.
    skip(scan, 'l');
    const bool left_adjust = skip(scan, '-');
    const char pad = skip(scan, '0') ? '0' : ' ';
    int32_t width = 0;
    for (; is_digit(*scan); ++scan) {
        // For %99999d the width stays at 999.
        if (width <= piece_max) {  // once too wide it stays so, and never wraps round
            width = width * 10 + (*scan - '0');
        }
    }
    if (skip(scan, '.')) {
        while (is_digit(*scan)) {
            ++scan;
        }
    }
    return {left_adjust, pad, width};
}

// 0 for a conversion that is not numeric.
uint32_t base_of(char conversion) {
    switch (conversion) {
    case 'b':
        return 2;
    case 'o':
    case 'O':
        return 8;
    case 'd':
    case 'D':
    case 'u':
    case 'U':
        return 10;
    case 'x':
    case 'X':
        return 16;
    default:
        return 0;
    }
}

void send_number(char* field, const field_style& style, char conversion, uint32_t word) {
    stop_if_too_long(style.width);  // the number itself takes at most 33 bytes
    const bool is_signed = conversion == 'd' || conversion == 'D';
    const bool negative = is_signed && static_cast<int32_t>(word) < 0;
    // Negating as unsigned also works for the lowest value: 0x80000000 stays 0x80000000 and prints
    // as -2147483648.
    const int32_t length =
        format_number(field, negative ? 0 - word : word, base_of(conversion), negative, style.width,
                      style.left_adjust, style.pad, conversion == 'X');
    console_write(nullptr, field, length);
}

void send_text(char* field, const field_style& style, const char* text, int32_t text_length) {
    const int32_t length = style.width > text_length ? style.width : text_length;
    stop_if_too_long(length);
    // For %5s and the text abc, `start` is 2 and two blanks come first. The pad character is not
    // used for text.
    const int32_t start = style.left_adjust ? 0 : length - text_length;
    for (int32_t i = 0; i < length; ++i) {
        field[i] = i >= start && i < start + text_length ? text[i - start] : ' ';
    }
    console_write(nullptr, field, length);
}

}  // namespace

void lp_Print(const char* format, va_list arguments) {
    char field[piece_max];
    for (;;) {
        const int32_t run = length_before(format, '%');
        stop_if_too_long(run);
        console_write(nullptr, format, run);
        format += run;
        if (!skip(format, '%')) {
            console_write(nullptr, "", 1);  // the end-of-output marker
            return;
        }

        const field_style style = parse_style(format);
        const char conversion = *format;
        if (conversion == '\0') {
            continue;  // the format ends inside a conversion: stay on its NUL
        }
        if (base_of(conversion) != 0) {
            send_number(field, style, conversion, va_arg(arguments, uint32_t));
        } else if (conversion == 'c') {
            // A NUL of width 1 or less looks like the end-of-output marker to console_write() and
            // is not sent.
            const char character = static_cast<char>(va_arg(arguments, uint32_t));
            send_text(field, style, &character, 1);
        } else if (conversion == 's') {
            const char* text = va_arg(arguments, const char*);
            send_text(field, style, text, length_before(text, '\0'));
        } else {
            // This also prints the '%' of %%.
            console_write(nullptr, format, 1);
        }
        ++format;
    }
}

void console_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    lp_Print(format, arguments);
    va_end(arguments);
}
