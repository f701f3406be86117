// The two operations of the CACHE instruction that the loader uses, on the primary caches. They are
// macros because start-up's assembly reads them too.
#pragma once

#define DATA_HIT_WRITEBACK_INVALIDATE 0x15
#define INSTRUCTION_HIT_INVALIDATE 0x10
