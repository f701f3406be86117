/* The stand-in kernel, entered at its first byte. */

#include "layout/constants.h"

ENTRY(kernel_main)

SECTIONS
{
    .text LOAD_ADDRESS : {
        *(.text.kernel_main)
        *(.text .text.* .rodata .rodata.*)
    }
    /DISCARD/ : { *(.MIPS.abiflags .reginfo) }
}
