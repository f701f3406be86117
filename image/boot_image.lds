/* The boot image file: the raw loader image as one segment, entered at its first byte. */

#include "layout/constants.h"

ENTRY(startup)

SECTIONS
{
    .text LOAD_ADDRESS : {
        startup = .;
        _binary_loader_bin_start = .;
        *(.text)
        _binary_loader_bin_end = .;
    }
    _binary_loader_bin_size = SIZEOF(.text);
}
