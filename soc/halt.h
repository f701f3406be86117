#pragma once

// Stops the processor for good.
[[noreturn]] void loop_forever();
