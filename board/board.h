// A stand-in for an AR7XXX board, round the Unicorn emulator's MIPS32 release 1 core: RAM that
// starts as garbage, the UART's transmit side and a boot loader. It has no caches; it reports the
// cache operations instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layout/layout.h"

struct uc_struct;

namespace emulator {

using bytes = std::vector<uint8_t>;

// Both throw if the file is unreadable or not what it should be.
bytes read_file(const std::string& path);
struct boot_image {
    uint32_t address;
    uint32_t entry;
    bytes segment;
};
boot_image read_boot_image(const std::string& path);

uint32_t big_endian_word(std::span<const uint8_t> data, size_t offset);
std::string hex(uint32_t word);

// One thing that the CPU did.
enum class action {
    cp0_read,        // subject: register + 32 * select
    cp0_write,       // subject: the same; value: the word written
    hazard_barrier,  // EHB, JR.HB or JALR.HB
    sync,
    cache,       // subject: address; value: operation
    store,       // to RAM. subject: address in KSEG0; value: size in bytes
    uart_poll,   // value: the line status read
    uart_store,  // value: the word written
    jump,        // arrival from a JR that is no return. subject: address
};
struct event {
    action what;
    uint32_t subject = 0;
    uint32_t value = 0;
    bool operator==(const event&) const = default;
};

struct board_setup {
    // What the boot loader does and leaves behind.
    std::optional<uint32_t> place_at;  // if not where the image asks to be
    boot_arguments arguments = {2, 0x80001000, 0x80002000, 0x04000000};
    uint32_t status = 0x00400000;  // BEV
    uint32_t config_k0 = 2;        // uncached

    // For how many polls the UART is busy, at first and after each character.
    uint32_t uart_delay = 0;
    // No stream costs 400 instructions for each byte that it unpacks to.
    uint64_t budget = uint64_t{400} * kernel_size_max;
    std::function<void(const event&)> observer;
};

enum class verdict { kernel_entered, halted, fault };
struct outcome {
    verdict end;
    std::string description;  // what happened, and where
};

enum cpu_register : uint32_t { reg_a0 = 4, reg_a1, reg_a2, reg_a3, reg_sp = 29, reg_ra = 31 };

class board {
public:
    board(const boot_image& image, board_setup setup);
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    // Runs the image, at most up to the kernel's first instruction.
    outcome boot();
    // Goes on from there for at most `budget` instructions. A kernel that idles counts as halted.
    outcome run_kernel(uint64_t budget);

    uint32_t read_register(uint32_t number) const;
    std::span<const uint8_t> memory(uint32_t address, uint32_t size) const;

    std::string console;
    uint64_t instructions = 0;
    uint32_t lowest_stack_pointer = UINT32_MAX;

private:
    void run_boot_loader(const boot_image& image);
    void attach_devices();
    outcome run(uint32_t from, uint64_t budget);
    void step(uint32_t address);
    void observe();
    uint32_t operand_address() const;
    bool reaches_uart(uint32_t register_address, unsigned size);
    uint32_t read_uart(unsigned size);
    void write_uart(unsigned size, uint32_t word);
    void report(const event& what) const;
    void stop(verdict end, const std::string& reason);

    board_setup setup_;
    bytes ram_;
    std::unique_ptr<uc_struct, void (*)(uc_struct*)> cpu_;
    uint32_t entry_ = 0;
    uint32_t pc_ = 0;
    uint32_t instruction_ = 0;
    uint32_t uart_busy_ = 0;
    uint64_t instruction_limit_ = 0;
    bool in_kernel_ = false;
    bool stack_pointer_named_ = false;
    std::optional<uint32_t> jump_target_;
    std::optional<outcome> outcome_;
};

}  // namespace emulator
