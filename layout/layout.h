// The memory map as C++ sees it: the fixed addresses, and what the link script places.
#pragma once

#include <stdint.h>

#include "layout/constants.h"

constexpr uint32_t load_address = LOAD_ADDRESS;
constexpr uint32_t kernel_size_max = ROOM_BELOW_LOADER;
constexpr uint32_t cache_line_size = CACHE_LINE_SIZE;
constexpr uint32_t argument_area_size = ARGUMENT_AREA_SIZE;

// The boot loader's words for the kernel. Passed by value, they travel in a0 to a3.
struct boot_arguments {
    uint32_t a0, a1, a2, a3;
};

// All of the loader's global state.
struct loader_data_block {
    struct {
        uint32_t remaining;
        const uint8_t* read_pointer;
    } payload_cursor;
    struct {
        uint32_t lc, lp, pb;
        uint32_t* workspace;  // a record only; nothing reads it
    } stream_properties;
    uint32_t unpacked_size;
    uint32_t load_address;
};
static_assert(sizeof(void*) > 4 || sizeof(loader_data_block) == LOADER_DATA_SIZE);

// In ascending order of address.
extern "C" {
extern const uint8_t payload_start[];
extern const uint8_t image_end[];
// Volatile, so that a debugger on a stopped board finds exactly what the boot has got to.
extern volatile loader_data_block loader_data;
extern uint8_t stack_top[];
extern uint32_t decoder_workspace[];
}
