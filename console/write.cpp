#include "console/console.h"
#include "soc/uart.h"

namespace {

void wait_until_empty() {
    while ((uart_read_line_status() & uart_transmit_empty) == 0) {
    }
}

}  // namespace

void uart_transmit_byte(uint32_t character) {
    wait_until_empty();
    uart_write_transmit(character);
    wait_until_empty();
}

void console_write(void* /*context*/, const char* bytes, int32_t length) {
    if (length == 1 && bytes[0] == '\0') {
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        // The word is sign-extended, whether or not the compiler's char is signed.
        uart_transmit_byte(static_cast<int8_t>(bytes[i]));
        if (bytes[i] == '\n') {
            uart_transmit_byte('\r');
        }
    }
}
