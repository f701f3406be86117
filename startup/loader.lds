/* The loader at its link address: code, texts and payload make the image; behind it lies memory
 * that no file holds. */

#include "layout/constants.h"

ENTRY(startup)

SECTIONS
{
    link_address = LINK_ADDRESS;
    . = link_address;

    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata ALIGN(4) : SUBALIGN(4) {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    .payload : {
        payload_start = .;
        KEEP(*(.payload))
        image_end = .;
    }

    /* Start-up copies up to loader_data, then treats the cache lines below it. Only an end on a
     * line boundary puts the image's last bytes in one of those lines. */
    loader_data = ALIGN(image_end, CACHE_LINE_SIZE);
    loader_data_end = loader_data + LOADER_DATA_SIZE;
    stack_top = loader_data_end + STACK_SIZE;
    decoder_workspace = stack_top;  /* reaches as far up as the stream's lc and lp need */

    /DISCARD/ : { *(.MIPS.abiflags .reginfo) }

    /* Both must stay empty. Nothing refers to static constructors, and nothing would run them. */
    .writable : { INPUT_SECTION_FLAGS(SHF_WRITE) *(*) *(COMMON) KEEP(*(.ctors* .init_array*)) }
    .unexpected : { INPUT_SECTION_FLAGS(SHF_ALLOC) *(*) }
}

ASSERT(startup == link_address, "startup must be the first instruction of the image")
ASSERT(SIZEOF(.writable) == 0, "the loader may have no writable data of its own: use loader_data")
ASSERT(SIZEOF(.unexpected) == 0, "the image may hold nothing but code, texts and the payload")
ASSERT(loader_data - link_address <= ROOM_BELOW_LOADER,
       "the payload is too large: the image would overlap its own copy at the link address")
