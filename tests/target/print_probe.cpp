// Takes boot_main's place behind the real start-up, to run one console_print on the target: a0 is
// the format, a1 to a3 are its arguments. Entering "the kernel" shows that the call returned.

#include "console/console.h"
#include "soc/cpu.h"
#include "unpack/unpack.h"

void boot_main(boot_arguments arguments) {
    console_print(reinterpret_cast<const char*>(arguments.a0), arguments.a1, arguments.a2,
                  arguments.a3);
    jump_to_kernel(load_address, arguments, reinterpret_cast<uintptr_t>(stack_top));
}
