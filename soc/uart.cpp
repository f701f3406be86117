/*
 * Reads and writes the UART's registers at fixed addresses; volatile makes each call a real
 * access, so a loop that polls sees the status change.
 */
#include "soc/uart.h"

namespace {

constexpr uintptr_t uart_base = 0xb8020000;  // physical 0x18020000, through uncached KSEG1
constexpr uintptr_t transmit_holding_register = uart_base + 0x00;
constexpr uintptr_t line_status_register = uart_base + 0x14;

}  // namespace

uint32_t uart_read_line_status() {
    return *reinterpret_cast<volatile uint32_t*>(line_status_register);
}

void uart_write_transmit(uint32_t character) {
    *reinterpret_cast<volatile uint32_t*>(transmit_holding_register) = character;
}
