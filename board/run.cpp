// Boots an image on the board and shows its console. Exits 0 exactly when the kernel was entered.

#include <exception>
#include <iostream>
#include <utility>

#include "board/board.h"

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::cerr << "usage: run loader.elf\n";
        return 2;
    }
    // Bounds a kernel that never idles.
    constexpr uint64_t kernel_budget = 10'000'000;

    emulator::board board(emulator::read_boot_image(argv[1]), {});
    const emulator::outcome boot = board.boot();
    // Empties the console as well, so that the output below is the kernel's alone. The loader's
    // text is shown even if the boot failed.
    std::cout << std::exchange(board.console, {});
    if (boot.end != emulator::verdict::kernel_entered) {
        std::cout << "\nboard: the kernel was not entered; the loader " << boot.description << '\n';
        return 1;
    }
    const emulator::outcome kernel = board.run_kernel(kernel_budget);
    std::cout << board.console << "\nboard: " << boot.description << "; it " << kernel.description
              << '\n';
    // How the kernel ended is printed but has no effect on the exit status.
    return 0;
} catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 2;
}
