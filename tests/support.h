// Files, commands and sample data for the tests. They run from the top of the checkout, with the
// Makefile's O, CROSS_COMPILE and LZMA_SDK in the environment.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "board/board.h"

using emulator::bytes;

std::string setting(const char* name);

// A path in a folder below O that starts out empty on every run.
std::string scratch(const std::string& name);
// Writes a file there and returns its path.
std::string scratch_file(const std::string& name, const bytes& content);

struct command_result {
    bool ok;
    std::string out, err;
};
command_result shell(const std::string& command);
// Runs a command that has to succeed, and returns its output.
std::string must(const std::string& command);
std::string quote(const std::string& word);

// A loader as the Makefile builds it.
struct built_image {
    std::string folder;
    emulator::boot_image image;
    std::map<std::string, uint32_t> symbols;  // at the link address
};
built_image build_with_payload(const bytes& payload);

// Words in the target's byte order.
bytes words(std::initializer_list<uint32_t> list);
// Repeatable data in which literals, and matches near and far, all occur.
bytes sample_kernel(size_t size);
// A stream from the real encoder.
bytes pack(const bytes& kernel, const std::string& options = "-lc1 -lp2 -pb2");

constexpr size_t header_size = 13;
bytes with_header(uint8_t properties, uint32_t unpacked_size, const bytes& data);

// The words of scratch memory that a stream needs.
constexpr uint32_t cell_count(uint32_t lc, uint32_t lp) {
    return 1846 + (768U << (lc + lp));
}
