/*
 * Runs a boot image in Unicorn until there is a reason to stop, and returns that as a verdict. The
 * constructor plays the boot loader before it attaches the hooks, so its own two instructions are
 * neither checked nor counted. From then on step() sees each instruction before it executes and
 * leaves its address and encoding in pc_ and instruction_, which observe() and the UART callbacks
 * decode. run() clears outcome_, and stop() fills it once.
 */
#include "board/board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace emulator {
namespace {

constexpr uint32_t ram_size = 64 << 20;  // enough for the largest image and workspace together
constexpr uint32_t kseg0 = 0x80000000;
constexpr uint32_t kseg1 = 0xa0000000;

constexpr uint32_t uart_address = 0x18020000;
constexpr uint32_t uart_transmit = uart_address + 0x00;
constexpr uint32_t uart_status = uart_address + 0x14;
constexpr uint32_t uart_idle = 0x60;
constexpr uint32_t uart_busy = 0xdf;  // every bit but the one that counts

// A branch or a jump to itself, or WAIT.
bool goes_nowhere(uint32_t instruction, uint32_t pc) {
    // 0x1000ffff is BEQ zero, zero with an offset of -1. J holds a word index, so at 0x80060000
    // the jump to itself is 0x08018000. The mask for WAIT leaves out its code field, which may
    // hold anything.
    return instruction == 0x1000ffff || instruction == (0x08000000 | (pc & 0x0fffffff) >> 2) ||
           (instruction & 0xfe00003f) == 0x42000020;
}

uint32_t physical(uint64_t address) {
    return address & 0x1fffffff;
}

void check(uc_err error) {
    if (error != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + uc_strerror(error));
    }
}

uc_engine* open_cpu() {
    uc_engine* cpu = nullptr;
    check(uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &cpu));
    check(uc_ctl_set_cpu_model(cpu, UC_CPU_MIPS32_4KC));
    return cpu;
}

// The same on every run, so that a failure can be repeated.
bytes garbage(size_t size) {
    bytes result(size);
    uint64_t state = 1;
    // Each round writes eight bytes, so `size` must be a multiple of eight, as ram_size is.
    for (size_t i = 0; i < size; i += sizeof state) {
        state = state * 6364136223846793005 + 1442695040888963407;
        std::memcpy(&result[i], &state, sizeof state);
    }
    return result;
}

board& self(void* pointer) {
    return *static_cast<board*>(pointer);
}

}  // namespace

uint32_t big_endian_word(std::span<const uint8_t> data, size_t offset) {
    if (offset + 4 > data.size()) {
        throw std::out_of_range("a word lies behind the end of the data");
    }
    return data[offset] << 24 | data[offset + 1] << 16 | data[offset + 2] << 8 | data[offset + 3];
}

// The order of the members matters: setup_ is filled before uart_busy_ reads it, and cpu_ is
// closed before ram_, which it maps, is freed.
board::board(const boot_image& image, board_setup setup)
    : setup_(std::move(setup)),
      ram_(garbage(ram_size)),
      cpu_(open_cpu(), [](uc_engine* cpu) { uc_close(cpu); }),
      uart_busy_(setup_.uart_delay) {
    // The engine works directly on the storage of ram_, which must therefore not be resized;
    // step() and memory() see the CPU's stores without copying.
    check(uc_mem_map_ptr(cpu_.get(), 0, ram_size, UC_PROT_ALL, ram_.data()));
    run_boot_loader(image);
    attach_devices();
}

void board::run_boot_loader(const boot_image& image) {
    const auto set = [&](uint32_t number, uint32_t value) {
        check(uc_reg_write(cpu_.get(), static_cast<int>(UC_MIPS_REG_0 + number), &value));
    };

    // Only the CPU itself can write Config: mtc0 a0, Config; mtc0 a1, Status.
    constexpr uint8_t code[] = {0x40, 0x84, 0x80, 0x00, 0x40, 0x85, 0x60, 0x00};
    check(uc_mem_write(cpu_.get(), 0, code, sizeof code));
    set(reg_a0, 0x80000000 | setup_.config_k0);
    set(reg_a1, setup_.status);
    check(uc_emu_start(cpu_.get(), kseg0, kseg0 + sizeof code, 0, 0));

    const uint32_t place = setup_.place_at.value_or(image.address);
    check(uc_mem_write(cpu_.get(), physical(place), image.segment.data(), image.segment.size()));
    // The entry point moves with the image: linked at 0x80060000 with its entry at 0x80060010 and
    // placed at 0x80100000, it starts at 0x80100010.
    entry_ = image.entry - image.address + place;

    // Register 0 is hardwired to zero. The others get recognizable values, such as 0xdeadbe1d in
    // sp. This must follow the run above, which needs a0 and a1.
    for (uint32_t number = 1; number < 32; ++number) {
        set(number, 0xdeadbe00 + number);
    }
    set(reg_a0, setup_.arguments.a0);
    set(reg_a1, setup_.arguments.a1);
    set(reg_a2, setup_.arguments.a2);
    set(reg_a3, setup_.arguments.a3);
}

void board::attach_devices() {
    const uc_cb_mmio_read_t on_uart_read = [](uc_engine*, uint64_t, unsigned size, void* b) {
        return uint64_t{self(b).read_uart(size)};
    };
    const uc_cb_mmio_write_t on_uart_write = [](uc_engine*, uint64_t, unsigned size, uint64_t word,
                                                void* b) { self(b).write_uart(size, word); };
    check(uc_mmio_map(cpu_.get(), uart_address, 0x1000, on_uart_read, this, on_uart_write, this));

    const auto hook = [&](int type, auto callback) {
        uc_hook handle = 0;
        check(uc_hook_add(cpu_.get(), &handle, type, reinterpret_cast<void*>(+callback), this,
                          uint64_t{1}, uint64_t{0}));  // an empty range means every address
    };
    hook(UC_HOOK_CODE, [](uc_engine*, uint64_t pc, uint32_t, void* b) { self(b).step(pc); });
    hook(UC_HOOK_INTR, [](uc_engine*, uint32_t, void* b) {
        self(b).stop(verdict::fault, "took a CPU exception");
    });
    hook(UC_HOOK_MEM_UNMAPPED,
         [](uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* b) {
             // The reason is recorded before `false` lets the access fail, so the emulator's own
             // error, which run() passes to stop(), comes too late to replace it.
             self(b).stop(verdict::fault, "touched " + hex(address) + ", which the board lacks,");
             return false;
         });
}

outcome board::boot() {
    return run(entry_, setup_.budget);
}

// Needs a boot() that ended in kernel_entered: registers and RAM are used as they stand, and
// in_kernel_ keeps step() from stopping at load_address again.
outcome board::run_kernel(uint64_t budget) {
    in_kernel_ = true;
    return run(load_address, budget);
}

outcome board::run(uint32_t from, uint64_t budget) {
    // The count runs on across calls, so the limit is relative to it: after 1000 instructions a
    // budget of 500 ends at 1500.
    instruction_limit_ = instructions + budget;
    outcome_.reset();
    const uc_err error = uc_emu_start(cpu_.get(), from, 0, 0, 0);
    stop(verdict::fault, error == UC_ERR_OK ? "stopped the CPU" : uc_strerror(error));
    return *outcome_;
}

// The first reason to stop is the one that counts.
void board::stop(verdict end, const std::string& reason) {
    if (!outcome_) {
        outcome_ = {end, reason + " at " + hex(pc_)};
    }
    uc_emu_stop(cpu_.get());
}

// Called before each instruction, even one that a branch-likely then annuls.
void board::step(uint32_t address) {
    if (outcome_) {  // a stop takes no effect in a delay slot
        uc_emu_stop(cpu_.get());
        return;
    }
    pc_ = address;
    // The flag is from the instruction before, whose result is in the register by now.
    if (stack_pointer_named_) {
        lowest_stack_pointer = std::min(lowest_stack_pointer, read_register(reg_sp));
    }
    // The delay slot runs between a JR and its target, so the arrival is reported here and not
    // when the JR is seen.
    if (jump_target_ == pc_) {
        jump_target_.reset();
        report({action::jump, pc_});
    }

    // The image may itself start at load_address, so the very first instruction there is the
    // loader's; a later arrival is the kernel.
    if (pc_ == load_address && instructions > 0 && !in_kernel_) {
        return stop(verdict::kernel_entered, "kernel entered");
    }
    // The top two bits are 10 from 0x80000000 to 0xbfffffff. The test must precede the fetch
    // below, which would throw on an address beyond RAM.
    if (pc_ >> 30 != 2 || physical(pc_) >= ram_size) {
        return stop(verdict::fault, "ran outside the RAM of KSEG0 and KSEG1");
    }
    instruction_ = big_endian_word(ram_, physical(pc_));
    if (goes_nowhere(instruction_, pc_)) {
        return stop(verdict::halted, in_kernel_ ? "idles" : "halted");
    }
    // Tested before counting, so a budget of N lets exactly N instructions run, and entering the
    // kernel or halting right after the last is no fault.
    if (instructions == instruction_limit_) {
        return stop(verdict::fault, "used up its budget of instructions");
    }
    ++instructions;
    observe();
}

// The emulator keeps these instructions to itself, so they are told from their encoding.
void board::observe() {
    enum : uint32_t { special = 0x00, cop0 = 0x10, cache = 0x2f };  // opcodes
    enum : uint32_t { sb = 0x28, sh = 0x29, swr = 0x2e };  // the stores' opcodes run from sb to swr
    enum : uint32_t { jr = 0x08, jalr = 0x09, sync = 0x0f };  // functions of `special`
    enum : uint32_t { mfc0 = 0x00, mtc0 = 0x04 };             // rs of `cop0`
    constexpr uint32_t ehb = 0x000000c0;
    constexpr uint32_t hazard_hint = 0x400;

    const uint32_t opcode = instruction_ >> 26;
    const uint32_t rs = instruction_ >> 21 & 31;
    const uint32_t rt = instruction_ >> 16 & 31;
    const uint32_t rd = instruction_ >> 11 & 31;
    const uint32_t function = instruction_ & 63;

    // Set even without an observer, since step() needs it for lowest_stack_pointer.
    stack_pointer_named_ = rt == reg_sp || (opcode == special && rd == reg_sp);
    if (!setup_.observer) {
        return;
    }
    if (opcode == special) {
        if (instruction_ == ehb ||
            ((function == jr || function == jalr) && (instruction_ & hazard_hint) != 0)) {
            report({action::hazard_barrier});
        } else if (function == sync) {
            report({action::sync});
        } else if (function == jr && rs != reg_ra) {
            // Read now, because the delay slot may change the register after the JR has taken its
            // target.
            jump_target_ = read_register(rs);
        }
    } else if (opcode == cop0 && rs == mfc0) {
        // Config, register 16 select 0, is reported as 16, and Config1, select 1, as 48.
        report({action::cp0_read, rd + 32 * (instruction_ & 7)});
    } else if (opcode == cop0 && rs == mtc0) {
        report({action::cp0_write, rd + 32 * (instruction_ & 7), read_register(rt)});
    } else if (opcode == cache) {
        report({action::cache, operand_address(), rt});
    } else if (opcode >= sb && opcode <= swr && physical(operand_address()) < ram_size) {
        // SWL, SW and SWR all count as the aligned word they touch: an SWR at 0x80060006 is
        // reported as 0x80060004 with size 4.
        const uint32_t size = opcode == sb ? 1 : opcode == sh ? 2 : 4;
        report({action::store, kseg0 + (physical(operand_address()) & -size), size});
    }
}

// The virtual address that the current load, store or cache operation names.
uint32_t board::operand_address() const {
    return read_register(instruction_ >> 21 & 31) + static_cast<int16_t>(instruction_);
}

// The emulator would let an access through KSEG0 pass; on hardware it would end in the cache.
bool board::reaches_uart(uint32_t register_address, unsigned size) {
    // For the line status 0xb8020014 passes, while 0x98020014 is the same register through KSEG0
    // and is refused. The result is also false if the run was stopped earlier.
    if (physical(operand_address()) != register_address || size != 4) {
        stop(verdict::fault, "touched a UART register that the board lacks");
    } else if (operand_address() != kseg1 + register_address) {
        stop(verdict::fault, "touched the UART through the cache");
    }
    return !outcome_;
}

uint32_t board::read_uart(unsigned size) {
    if (!reaches_uart(uart_status, size)) {
        return 0;
    }
    // With uart_delay at 2, two polls read busy and the third reads idle.
    const uint32_t status = uart_busy_ > 0 ? uart_busy : uart_idle;
    uart_busy_ -= uart_busy_ > 0 ? 1 : 0;
    report({action::uart_poll, 0, status});
    return status;
}

void board::write_uart(unsigned size, uint32_t word) {
    if (!reaches_uart(uart_transmit, size)) {
        return;
    }
    if (uart_busy_ > 0) {
        return stop(verdict::fault, "overran the UART");
    }
    console += static_cast<char>(word);
    uart_busy_ = setup_.uart_delay;
    report({action::uart_store, 0, word});
}

void board::report(const event& what) const {
    if (setup_.observer) {
        setup_.observer(what);
    }
}

uint32_t board::read_register(uint32_t number) const {
    uint32_t value = 0;
    check(uc_reg_read(cpu_.get(), static_cast<int>(UC_MIPS_REG_0 + number), &value));
    return value;
}

std::span<const uint8_t> board::memory(uint32_t address, uint32_t size) const {
    // Added in 64 bits, since a 32-bit sum could wrap: 0x10 + 0xfffffff8 would come to 8 and pass.
    if (uint64_t{physical(address)} + size > ram_size) {
        throw std::out_of_range("no RAM at " + hex(address));
    }
    return std::span(ram_).subspan(physical(address), size);
}

}  // namespace emulator
