/*
 * Loads files whole and cuts the single loadable segment out of a big-endian MIPS ELF executable,
 * giving the board its address, its entry point and its bytes. The fields are read as big-endian
 * words, so the host's own byte order does not matter.
 */
#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "board/board.h"

namespace emulator {

bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error(path + ": cannot be read");
    }
    return {std::istreambuf_iterator<char>(file), {}};
}

boot_image read_boot_image(const std::string& path) {
    const bytes file = read_file(path);
    const auto word = [&](size_t offset) { return big_endian_word(file, offset); };
    const auto require = [&](bool condition) {
        if (!condition) {
            throw std::runtime_error(path + ": not a big-endian MIPS executable of one segment");
        }
    };
    require(file.size() >= sizeof(Elf32_Ehdr) && std::equal(ELFMAG, &ELFMAG[SELFMAG], file.data()));
    // One word covers two 16-bit fields, here e_type and e_machine: 0x00020008. Below, 0x00200001
    // likewise means 32-byte program headers and exactly one of them.
    require(word(offsetof(Elf32_Ehdr, e_type)) == (ET_EXEC << 16 | EM_MIPS));
    require(word(offsetof(Elf32_Ehdr, e_phentsize)) == (sizeof(Elf32_Phdr) << 16 | 1));

    const size_t header = word(offsetof(Elf32_Ehdr, e_phoff));
    const size_t offset = word(header + offsetof(Elf32_Phdr, p_offset));
    // The size is p_filesz, so memory that the segment only reserves is not in the image.
    const size_t size = word(header + offsetof(Elf32_Phdr, p_filesz));
    require(word(header) == PT_LOAD && offset + size <= file.size());
    return {.address = word(header + offsetof(Elf32_Phdr, p_paddr)),
            .entry = word(offsetof(Elf32_Ehdr, e_entry)),
            .segment = bytes(file.data() + offset, file.data() + offset + size)};
}

std::string hex(uint32_t word) {
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0') << word;
    return text.str();
}

}  // namespace emulator
