#include "soc/halt.h"

void loop_forever() {
    for (;;) {
        asm volatile("");  // C++ may remove an endless loop that has no side effect
    }
}
