#include "unpack/libc/string.h"

// Speed does not matter: the decoder only copies the last few bytes of a stream that is cut short.
void* memcpy(void* destination, const void* source, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        static_cast<char*>(destination)[i] = static_cast<const char*>(source)[i];
    }
    return destination;
}
