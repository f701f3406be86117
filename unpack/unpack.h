// The steps of a boot, in the order in which they run. They share `loader_data`.
#pragma once

#include <stdint.h>

#include "layout/layout.h"
#include "unpack/lzma_binding.h"

// Start-up jumps here, with a stack and at the link address.
extern "C" [[noreturn]] void boot_main(boot_arguments arguments);

// Takes the next byte at the payload cursor. The caller must know that there is one.
uint32_t payload_read_byte();

// Takes the 13 header bytes, stores `unpacked_size` and returns the properties byte.
uint32_t read_payload_header();

// Stores `lc`, `lp` and `pb`, or refuses the byte and stores nothing.
enum class properties_result { accepted, refused };
properties_result split_stream_properties(uint32_t properties);

// Unpacks the rest of the payload to `load_address`, at most `unpacked_size` bytes.
decode_result decode_kernel();

// Makes the caches coherent over the kernel and enters it.
// `unpacked_size` must be 1 to `kernel_size_max`.
[[noreturn]] void start_kernel(boot_arguments arguments);

// Where every failed boot ends.
[[noreturn]] void halt_system();
