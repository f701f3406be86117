// The MIPS32 instructions of the hand-off that C++ has no words for.
#pragma once

#include <stdint.h>

#include "layout/layout.h"
#include "soc/cache.h"

inline void write_back_data_line(uint32_t line) {
    asm volatile("cache %0, 0(%1)" : : "i"(DATA_HIT_WRITEBACK_INVALIDATE), "r"(line) : "memory");
}

inline void invalidate_instruction_line(uint32_t line) {
    asm volatile("cache %0, 0(%1)" : : "i"(INSTRUCTION_HIT_INVALIDATE), "r"(line) : "memory");
}

// Jumps to `entry` with the arguments in a0 to a3, and no return address in ra.
[[noreturn]] inline void jump_to_kernel(uint32_t entry, boot_arguments arguments,
                                        uintptr_t stack_pointer) {
    register uint32_t a0 asm("$4") = arguments.a0;
    register uint32_t a1 asm("$5") = arguments.a1;
    register uint32_t a2 asm("$6") = arguments.a2;
    register uint32_t a3 asm("$7") = arguments.a3;
    asm volatile(
        "move $sp, %1\n"
        "move $ra, $zero\n"
        "jr %0"
        :
        : "r"(entry), "r"(stack_pointer), "r"(a0), "r"(a1), "r"(a2), "r"(a3)
        : "$31", "memory");
    __builtin_unreachable();
}
