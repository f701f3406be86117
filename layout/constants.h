// The fixed numbers of the memory map. They are macros because the assembler, the link scripts and
// the build read them too; C++ takes them from layout.h.
#pragma once

#define LOAD_ADDRESS 0x80060000  // the image is placed here, and the kernel unpacked and entered
#define LINK_ADDRESS 0x81800000  // the loader moves here to be out of the kernel's way

// First the image as placed, then the kernel, must fit between the two: 0x017a0000 bytes.
#define ROOM_BELOW_LOADER (LINK_ADDRESS - LOAD_ADDRESS)

#define CACHE_LINE_SIZE 32
#define LOADER_DATA_SIZE 32
#define STACK_SIZE 0x2000

// In the o32 calling convention a caller leaves room above the stack pointer for a0 to a3.
#define ARGUMENT_AREA_SIZE 16
