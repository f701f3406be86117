// Boots an image on the board and prints what the boot cost. With --enforce, a figure above its
// target is a failure.

#include <exception>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "board/board.h"

namespace {

// One row of the printed table. The loop in main() unpacks it by position, so the order of the
// fields counts.
struct figure {
    const char* name;
    double value;
    int decimals;
    int target;
};

// A .lzma header keeps the unpacked size in little-endian order from byte 5, behind the properties
// byte and the dictionary size; this takes the low 32 bits. Bytes 00 00 10 00 are read as
// 0x00001000 and swapped to 0x00100000. A payload of fewer than 9 bytes throws.
uint32_t unpacked_size(const emulator::bytes& payload) {
    return __builtin_bswap32(emulator::big_endian_word(payload, 5));
}

}  // namespace

int main(int argc, char** argv) try {
    const bool enforce = argc == 4 && std::string_view(argv[3]) == "--enforce";
    if (argc != 3 && !enforce) {
        std::cerr << "usage: bench loader.elf payload.lzma [--enforce]\n";
        return 2;
    }
    const emulator::boot_image image = emulator::read_boot_image(argv[1]);
    const emulator::bytes payload = emulator::read_file(argv[2]);

    emulator::board board(image, {});
    const emulator::outcome boot = board.boot();
    if (boot.end != emulator::verdict::kernel_entered) {
        throw std::runtime_error("the kernel was not entered; the loader " + boot.description);
    }
    // Once the kernel is entered, sp is what the loader handed over; the argument area just above
    // it counts as stack too.
    const uint32_t top_of_stack = board.read_register(emulator::reg_sp) + argument_area_size;

    const figure figures[] = {
        {"instructions per unpacked byte", double(board.instructions) / unpacked_size(payload), 2,
         82},
        {"bytes of code and texts", double(image.segment.size() - payload.size()), 0, 10240},
        {"bytes of stack", double(top_of_stack - board.lowest_stack_pointer), 0, 1024},
    };
    std::cout << "Unpacked " << unpacked_size(payload) << " bytes from " << payload.size() << " in "
              << board.instructions << " instructions:\n";
    bool missed = false;
    for (const auto& [name, value, decimals, target] : figures) {
        std::cout << std::fixed << std::setprecision(decimals) << std::setw(9) << value << ' '
                  << name;
        if (enforce) {
            std::cout << " (target " << target << (value > target ? ": MISSED)" : ")");
            // The unrounded value is compared: 82.004 prints as 82.00 and still misses a target of
            // 82, while exactly 82 meets it.
            missed |= value > target;
        }
        std::cout << '\n';
    }
    return missed ? 1 : 0;
} catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 2;
}
