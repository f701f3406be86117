#include "tests/support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

std::string read_text(const std::string& path) {
    const bytes content = emulator::read_file(path);
    return {content.begin(), content.end()};
}

}  // namespace

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) + " is not set: run the tests with make test");
    }
    return value;
}

std::string scratch(const std::string& name) {
    static const std::filesystem::path folder = [] {
        std::filesystem::path path = setting("O") + "/host/scratch";
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder / name;
}

std::string scratch_file(const std::string& name, const bytes& content) {
    std::ofstream(scratch(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::ssize(content));
    return scratch(name);
}

command_result shell(const std::string& command) {
    const std::string line =
        "(" + command + ") >" + quote(scratch("stdout")) + " 2>" + quote(scratch("stderr"));
    const bool ok = std::system(line.c_str()) == 0;
    return {ok, read_text(scratch("stdout")), read_text(scratch("stderr"))};
}

std::string must(const std::string& command) {
    const command_result result = shell(command);
    if (!result.ok) {
        throw std::runtime_error(command + " failed:\n" + result.out + result.err);
    }
    return result.out;
}

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (const char character : word) {
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    }
    return quoted + "'";
}

built_image build_with_payload(const bytes& payload) {
    built_image built{.folder = scratch("images"), .image = {}, .symbols = {}};
    must("make -j4 O=" + built.folder + " PAYLOAD=" + scratch_file("payload", payload));
    built.image = emulator::read_boot_image(built.folder + "/loader.elf");

    std::istringstream listing(
        must(setting("CROSS_COMPILE") + "nm " + built.folder + "/loader-linked.elf"));
    for (std::string value, type, name; listing >> value >> type >> name;) {
        built.symbols[name] = std::stoull(value, nullptr, 16);
    }
    return built;
}

bytes words(std::initializer_list<uint32_t> list) {
    bytes result;
    for (const uint32_t word : list) {
        for (const int shift : {24, 16, 8, 0}) {
            result.push_back(word >> shift);
        }
    }
    return result;
}

bytes sample_kernel(size_t size) {
    std::mt19937 random(size);
    bytes kernel;
    while (kernel.size() < size) {
        if (kernel.empty() || random() % 4 != 0) {
            kernel.push_back(random());
            continue;
        }
        const size_t distance = 1 + random() % (random() % 2 == 0 ? kernel.size() : 8);
        for (size_t n = 2 + random() % 20; n > 0 && distance <= kernel.size(); --n) {
            kernel.push_back(kernel[kernel.size() - distance]);
        }
    }
    kernel.resize(size);
    return kernel;
}

bytes pack(const bytes& kernel, const std::string& options) {
    must("lzma_alone e " + options + " -- " + scratch_file("raw", kernel) + " " +
         scratch("packed"));
    return emulator::read_file(scratch("packed"));
}

bytes with_header(uint8_t properties, uint32_t unpacked_size, const bytes& data) {
    bytes payload(header_size);
    payload[0] = properties;
    for (size_t i = 0; i < 4; ++i) {
        payload[5 + i] = unpacked_size >> (8 * i);
    }
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}
