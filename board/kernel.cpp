// The stand-in kernel: it shows what it was handed, and idles. Like any kernel it owns all memory,
// so it simply stays on the stack that the loader leaves behind.

#include "console/console.h"
#include "layout/layout.h"
#include "soc/halt.h"

extern "C" [[noreturn]] void kernel_main(boot_arguments arguments) {
    console_print("Stand-in kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n", arguments.a0, arguments.a1,
                  arguments.a2, arguments.a3);
    loop_forever();
}
