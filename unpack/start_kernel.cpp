#include "console/console.h"
#include "soc/cpu.h"
#include "unpack/unpack.h"

void start_kernel(boot_arguments arguments) {
    const uint32_t entry = loader_data.load_address;
    const uint32_t size = loader_data.unpacked_size;

    // The kernel was written through the data cache, and the instruction cache may still hold
    // start-up's code from the same addresses.
    constexpr uint32_t line_mask = ~(cache_line_size - 1);
    const uint32_t last_line = (entry + size - 1) & line_mask;
    for (uint32_t line = entry & line_mask;; line += cache_line_size) {
        write_back_data_line(line);
        invalidate_instruction_line(line);
        if (line == last_line) {
            break;
        }
    }

    console_print("Starting kernel at %08x...\n\n", entry);
    jump_to_kernel(entry, arguments, reinterpret_cast<uintptr_t>(stack_top) - argument_area_size);
}
