// The two registers of the SoC's 16550-compatible UART that the console uses.
// Each call is one uncached 32-bit access.
#pragma once

#include <stdint.h>

// Line status: the transmit holding register can take a character.
constexpr uint32_t uart_transmit_empty = 0x20;

uint32_t uart_read_line_status();
void uart_write_transmit(uint32_t character);
