#include "console/console.h"
#include "soc/halt.h"
#include "unpack/unpack.h"

void boot_main(boot_arguments arguments) {
    console_print("\n\nDravine kernel loader for AR7XXX/AR9XXX\n");
    console_print("Self-extracting LZMA boot image\n");

    loader_data.load_address = load_address;
    loader_data.payload_cursor.read_pointer = payload_start;
    loader_data.payload_cursor.remaining =
        reinterpret_cast<uintptr_t>(image_end) - reinterpret_cast<uintptr_t>(payload_start);

    if (split_stream_properties(read_payload_header()) == properties_result::refused) {
        console_print("Incorrect LZMA stream properties!\n");
        halt_system();
    }

    // A larger kernel would overwrite the running loader, and an empty one would send the
    // hand-off's cache loop round the address space.
    const uint32_t size = loader_data.unpacked_size;
    if (size == 0 || size > kernel_size_max) {
        console_print("Incorrect kernel size!\n");
        halt_system();
    }

    console_print("Decompressing kernel... ");
    if (decode_kernel() == decode_result::data_error) {
        console_print("failed, ");
        console_print("data error!\n");
        halt_system();
    }
    console_print("done!\n");

    start_kernel(arguments);
}

void halt_system() {
    console_print("\nSystem halted!\n");
    loop_forever();
}
