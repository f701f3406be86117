// The serial console, from the top down. Nothing is buffered and no state is kept: when a call
// returns, the UART has taken its last byte. The boot loader must have set the UART up.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Prints `format`, taking one 32-bit argument for each conversion  %[l][-][0][width][.precision]C
//
//   d D  signed decimal      o O  octal          b  binary       s  string, which must not be null
//   u U  unsigned decimal    x X  hexadecimal    c  character
//
// Any other C is printed as it stands and takes no argument. '-' adjusts to the left, '0' fills a
// number with zeros, and 'l' and the precision are skipped. A literal run or a field of more than
// 256 bytes prints "fatal error in lp_Print!" and stops the system.
void console_print(const char* format, ...);
void lp_Print(const char* format, va_list arguments);

// Writes the magnitude `value` to `buffer`, filled to `width`, without a terminator, and returns
// the field's length. Any non-zero word sets a flag. Not tested: `base` is 2 to 36, and `buffer`
// has room for `width` bytes and for the number, which takes at most 33.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative, int32_t width,
                      uint32_t left_adjust, char pad, uint32_t upper_case);

// Sends `length` bytes, with a carriage return after each newline. A single NUL is the
// end-of-output marker and sends nothing. `context` is not used.
void console_write(void* context, const char* bytes, int32_t length);

// Sends one character word, waiting for the UART before and after, without a time-out.
void uart_transmit_byte(uint32_t character);
