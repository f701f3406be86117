// The image's entry. It runs wherever the boot loader placed it, without a stack, so up to its last
// jump it branches only PC-relative and uses link addresses only as numbers.
//
// a0 to a3 hold the boot arguments and are never touched; t0 to t3 and ra are scratch.
// An instruction indented by one more space sits in the delay slot of the branch above it.

#include "layout/constants.h"
#include "soc/cache.h"

#define CP0_COUNT    $9
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_CONFIG   $16
#define CP0_WATCH_LO $18
#define CP0_WATCH_HI $19

#define STATUS_CU0    0x10000000
#define STATUS_MODE   0x1f              // KSU, ERL, EXL and IE
#define CONFIG_K0     7
#define K0_WRITE_BACK 3

        .set    noreorder
        .section .startup, "ax"
        .globl  startup
        .type   startup, @function
startup:
        // Drop any watchpoint and pending cause.
        mtc0    $zero, CP0_WATCH_LO
        mtc0    $zero, CP0_WATCH_HI
        mtc0    $zero, CP0_CAUSE

        // Kernel mode, interrupts off.
        mfc0    $t0, CP0_STATUS
        li      $t1, STATUS_CU0 | STATUS_MODE
        or      $t0, $t0, $t1
        xori    $t0, $t0, STATUS_MODE
        mtc0    $t0, CP0_STATUS
        ehb

        // Make KSEG0 cacheable.
        mfc0    $t0, CP0_CONFIG
        li      $t1, ~CONFIG_K0
        and     $t0, $t0, $t1
        ori     $t0, $t0, K0_WRITE_BACK
        mtc0    $t0, CP0_CONFIG
        nop

        // Restart the timer, which also clears its interrupt.
        mtc0    $zero, CP0_COUNT
        mtc0    $zero, CP0_COMPARE
        ehb

        // t0 = run address - link address. If that is zero, the image is in place already.
        la      $t0, measure_offset
        bal     measure_offset
         nop
measure_offset:
        subu    $t0, $ra, $t0
        beqz    $t0, in_place
         nop

        // Copy the image, word by word, from t0 to t1, up to t2.
        li      $t1, LINK_ADDRESS
        addu    $t0, $t1, $t0
        la      $t2, loader_data
copy_word:
        lw      $t3, 0($t0)
        sw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        slt     $t3, $t1, $t2
        bnez    $t3, copy_word
         addiu  $t0, $t0, 4

        // Push the copy out to memory and drop stale instructions, from line t1 up to line t2.
        li      $t1, LINK_ADDRESS & ~(CACHE_LINE_SIZE - 1)
        li      $t3, ~(CACHE_LINE_SIZE - 1)
        and     $t2, $t2, $t3
flush_line:
        beq     $t1, $t2, flushed
         nop
        cache   DATA_HIT_WRITEBACK_INVALIDATE, 0($t1)
        cache   INSTRUCTION_HIT_INVALIDATE, 0($t1)
        b       flush_line
         addiu  $t1, $t1, CACHE_LINE_SIZE
flushed:
        sync

in_place:
        // Zero loader_data, from t1 up to t2.
        la      $t1, loader_data
        la      $t2, loader_data_end
zero_word:
        beq     $t1, $t2, zeroed
         nop
        sw      $zero, 0($t1)
        b       zero_word
         addiu  $t1, $t1, 4
zeroed:

        // Set the stack and go on in C++, in the copy.
        la      $t0, stack_top
        addiu   $sp, $t0, -ARGUMENT_AREA_SIZE
        la      $t0, boot_main
        jr      $t0
         nop
        .size   startup, . - startup
