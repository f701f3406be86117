// The real boot image on the emulated board. The expected addresses are worked out here, from the
// image's length alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/stream_writer.h"
#include "tests/support.h"

namespace {

using namespace emulator;
using events = std::vector<event>;

constexpr uint32_t load = 0x80060000;
constexpr uint32_t linked = 0x81800000;
// The distance from load to linked: 0x81800000 - 0x80060000 = 0x017a0000. A kernel of this size
// ends exactly where the loader's running copy begins.
constexpr uint32_t largest_kernel = 0x017a0000;

// The image itself stores a bare \n in its texts. On the console each one arrives as \n\r, so the
// expected output is spelled that way here.
constexpr const char* banners =
    "\n\r\n\rDravine kernel loader for AR7XXX/AR9XXX\n\rSelf-extracting LZMA boot image\n\r";
constexpr const char* unpacked = "Decompressing kernel... done!\n\r";
constexpr const char* starting = "Starting kernel at 80060000...\n\r\n\r";

// a0 to a3, and the stack pointer.
using registers = std::array<uint32_t, 5>;

// One boot, with its record. Every store is checked against the memory map.
struct traced_boot {
    // Runs the whole boot during construction, so a finished object is a finished record. The sum
    // for data rounds the image's end up to 32 bytes: 0x81804001 gives data 0x81804020 and, after
    // 32 bytes of loader_data and 0x2000 of stack, top 0x81806040. A verdict of halted passes
    // here, since some tests want it; a fault fails in every test.
    explicit traced_boot(const built_image& built, board_setup setup = {})
        : image_end(linked + built.image.segment.size()),
          data((image_end + 31) / 32 * 32),
          top(data + 32 + 0x2000),
          machine(built.image, observed(std::move(setup))) {
        const outcome result = machine.boot();
        end = result.end;
        EXPECT_NE(end, verdict::fault) << result.description;
        check_stores();
    }

    // Compares the extents gathered by record_store with what the loader itself noted in
    // loader_data. A boot that halts before unpacking passes too: kernel_end is then still load
    // and workspace_end still 0. It is a function of its own because ASSERT_TRUE returns from the
    // function around it, which a constructor does not allow.
    void check_stores() const {
        EXPECT_EQ(stray_store, 0) << "a store at " << hex(stray_store);
        const uint32_t lc = data_words()[2], lp = data_words()[3];
        // cell_count below gets lc and lp from emulated memory, so they are held to the ranges of
        // the LZMA format first.
        ASSERT_TRUE(lc <= 8 && lp <= 4) << "loader_data holds garbage";
        EXPECT_LE(kernel_end - load, data_words()[6]);
        EXPECT_LE(workspace_end, top + 4 * cell_count(lc, lp));
    }

    registers read_registers() const {
        return {machine.read_register(reg_a0), machine.read_register(reg_a1),
                machine.read_register(reg_a2), machine.read_register(reg_a3),
                machine.read_register(reg_sp)};
    }

    // Reads the eight big-endian words of loader_data as they are now. In order they are the input
    // bytes left, the address of the next one, lc, lp, pb, the workspace, the unpacked size and
    // the load address.
    std::array<uint32_t, 8> data_words() const {
        std::array<uint32_t, 8> words{};
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = big_endian_word(machine.memory(data, 32), 4 * i);
        }
        return words;
    }

    bool holds(uint32_t address, const bytes& content) const {
        return std::ranges::equal(machine.memory(address, content.size()), content);
    }

    // Runs while machine is still being constructed, so it may only set fields and capture this.
    // The observer keeps that pointer for the whole run, so the object must stay at its address
    // until boot returns.
    board_setup observed(board_setup setup) {
        setup.budget = 1'000'000'000;
        setup.observer = [this](const event& e) { record(e); };
        return setup;
    }

    // Splits the run at its first jump. Events up to and including that jump go to startup. Later
    // stores are sorted by address in record_store, UART polls are dropped, and the rest goes to
    // after_startup in order.
    void record(const event& e) {
        if (startup.empty() || startup.back().what != action::jump) {
            startup.push_back(e);
            if (e.what == action::jump) {
                // Taken at the moment of the jump, because the same call of boot() runs on into
                // boot_main, which changes both the registers and loader_data.
                registers_at_main = read_registers();
                data_at_main = data_words();
            }
        } else if (e.what == action::store) {
            record_store(e.subject, e.subject + e.value);
        } else if (e.what != action::uart_poll) {
            after_startup.push_back(e);
        }
    }

    // Sorts a store of the bytes from..to, with to exclusive. The order of the tests matters: a
    // store that starts below linked but runs past it fails the first test and ends up as stray,
    // as does one into the loader's own image. What remains after the last test, from data + 32 up
    // to top, is the stack and is not recorded.
    void record_store(uint32_t from, uint32_t to) {
        if (from >= load && to <= linked) {
            kernel_end = std::max(kernel_end, to);
        } else if (from >= top) {
            workspace_end = std::max(workspace_end, to);
        } else if (from < data) {
            stray_store = from;
        } else if (from < data + 32) {
            // The byte offset becomes a word index: a store at data + 0x18 is recorded as 6, the
            // unpacked size.
            data_stores.push_back((from - data) / 4);
        }
    }

    // Declared ahead of machine, and so initialised before it; record_store measures every later
    // store against them.
    const uint32_t image_end, data, top;
    events startup;        // up to the arrival in boot_main
    events after_startup;  // without polls and stores to RAM
    registers registers_at_main{};
    std::array<uint32_t, 8> data_at_main{};
    std::vector<uint32_t> data_stores;  // the words of loader_data, in the order written
    // Here kernel_end and workspace_end are exclusive ends that only grow, and a stray_store of 0
    // means that there was none.
    uint32_t kernel_end = load, workspace_end = 0, stray_store = 0;
    board machine;
    verdict end;
};

// Both bounds are addresses of lines, and last is included: load to load + 32 gives two lines and
// four events. Operation 0x15 comes before 0x10 on each line, not in two separate passes.
void add_cache_lines(events& list, uint32_t first, uint32_t last) {
    for (uint32_t line = first; line <= last; line += 32) {
        list.push_back({action::cache, line, 0x15});
        list.push_back({action::cache, line, 0x10});
    }
}

// Unlike the cache lines, the end is excluded: data to data + 32 gives eight stores.
void add_word_stores(events& list, uint32_t from, uint32_t to) {
    for (uint32_t address = from; address < to; address += 4) {
        list.push_back({action::store, address, 4});
    }
}

// Going through uint8_t keeps a character above 0x7f from being sign-extended in the event's
// value.
void add_characters(events& list, const std::string& text) {
    for (const uint8_t character : text) {
        list.push_back({action::uart_store, 0, character});
    }
}

// The lists are long, so only the first difference is shown.
void expect_events(const events& got, const events& expected) {
    // The end of a list shows as "nothing", so a list that merely stops early is reported as a
    // difference too.
    const auto show = [](events::const_iterator e, const events& list) {
        return e == list.end() ? "nothing"
                               : "action " + std::to_string(static_cast<int>(e->what)) + " " +
                                     hex(e->subject) + " " + hex(e->value);
    };
    // mismatch stops at the end of the shorter list. For equal lists both iterators are at their
    // ends, both sides read "nothing", and the check passes.
    const auto [g, e] = std::ranges::mismatch(got, expected);
    EXPECT_EQ(show(g, got), show(e, expected)) << "at event " << g - got.begin();
}

TEST(startup, does_the_same_from_every_allowed_place) {
    const bytes kernel = sample_kernel(5000);
    const built_image built = build_with_payload(pack(kernel));
    // The copy goes in whole lines of 32 bytes, so two of the places below are set off from linked
    // by the rounded length.
    const uint32_t copy_length = (built.image.segment.size() + 31) / 32 * 32;
    // The places are the load address, the linked address itself, the uncached alias of the load
    // address, and the two that touch the running copy from below and from above. Status must lose
    // its low five bits, gain bit 28 and keep the rest: 0x0000ff01 becomes 0x1000ff00. The low
    // bits of Config differ from case to case, yet the value written back is the same for all.
    const struct {
        uint32_t place, status, status_after, k0;
        boot_arguments arguments;
    } cases[] = {
        {load, 0x00400004, 0x10400000, 2, {1, 2, 3, 4}},
        {linked, 0x0000ff01, 0x1000ff00, 3, {0, 0, 0, 0}},
        {0xa0060000, 0x1040ff1f, 0x1040ff00, 7, {~0U, ~0U, ~0U, ~0U}},
        {linked - copy_length, 0, 0x10000000, 4, {0x80000001, 0x7ffffffe, 0xa5a5a5a5, 0x5a5a5a5a}},
        {linked + copy_length, 0x00000002, 0x10000000, 0, {4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.place));
        board_setup setup;
        setup.place_at = c.place;
        setup.arguments = c.arguments;
        setup.status = c.status;
        setup.config_k0 = c.k0;
        const traced_boot boot(built, setup);

        events expected = {
            {action::cp0_write, 18, 0},  // WatchLo
            {action::cp0_write, 19, 0},  // WatchHi
            {action::cp0_write, 13, 0},  // Cause
            {action::cp0_read, 12},      // Status
            {action::cp0_write, 12, c.status_after},
            {action::hazard_barrier},
            {action::cp0_read, 16},  // Config
            {action::cp0_write, 16, 0x80008083},
            {action::cp0_write, 9, 0},   // Count
            {action::cp0_write, 11, 0},  // Compare
            {action::hazard_barrier},
        };
        // An image that already lies at linked is not copied. Otherwise the cache operations must
        // follow the stores, or the processor could fetch stale instructions from the new copy.
        // The last line starts at data - 32.
        if (c.place != linked) {
            add_word_stores(expected, linked, boot.data);
            add_cache_lines(expected, linked, boot.data - 32);
            expected.push_back({action::sync});
        }
        // Clearing has to come after copying. In the last case the image was placed at data, so
        // clearing first would wipe out its first 32 bytes.
        add_word_stores(expected, boot.data, boot.data + 32);
        expected.push_back({action::jump, built.symbols.at("boot_main")});
        expect_events(boot.startup, expected);

        const auto [a0, a1, a2, a3] = c.arguments;
        // The 16 bytes below the top are the area that the MIPS calling convention has a caller
        // reserve for four arguments.
        EXPECT_EQ(boot.registers_at_main, (registers{a0, a1, a2, a3, boot.top - 16}));
        EXPECT_EQ(boot.data_at_main, (std::array<uint32_t, 8>{}));
        // Checked after the complete boot, so unpacking must have left the running copy intact as
        // well.
        EXPECT_TRUE(boot.holds(linked, built.image.segment));

        EXPECT_EQ(boot.end, verdict::kernel_entered);
        // The kernel gets the same arguments and stack pointer that boot_main got, although the
        // decoder has used these registers in between.
        EXPECT_EQ(boot.read_registers(), boot.registers_at_main);
        EXPECT_TRUE(boot.holds(load, kernel));
    }
}

TEST(boot, hands_over_the_kernel) {
    // Nearly all one repeated byte, with a varied tail that shows whether the last bytes before
    // linked arrive correctly.
    bytes largest(largest_kernel, 0x55);
    std::ranges::copy(sample_kernel(1000), largest.end() - 1000);
    const bytes sample = sample_kernel(100'000);
    // Neither the dictionary size nor the high size word has a say.
    bytes odd_header = pack(sample);
    // In the header, byte 0 holds the properties, bytes 1 to 4 the dictionary size, and bytes 5 to
    // 12 the unpacked size, low word first.
    std::fill_n(&odd_header[1], 4, 0x00);
    std::fill_n(&odd_header[9], 4, 0xff);

    // last_line is the line that holds the kernel's last byte: for 100'000 bytes, 99'999 rounded
    // down to 32 is 0x18680, giving 0x80078680. In the last case the stream ends after two bytes,
    // but size and last_line still follow the 100 that the header declares.
    const struct {
        const char* name;
        bytes payload, kernel;
        uint32_t size, last_line, lc, lp, pb;
    } cases[] = {
        {"smallest", pack({0x42}), {0x42}, 1, load, 1, 2, 2},
        {"one full line", pack(bytes(32, 1)), bytes(32, 1), 32, load, 1, 2, 2},
        {"one byte more", pack(bytes(33, 1)), bytes(33, 1), 33, load + 32, 1, 2, 2},
        {"largest", pack(largest, "-a0"), largest, largest_kernel, 0x817fffe0, 3, 0, 2},
        {"largest workspace", pack(sample, "-lc8 -lp4 -pb4"), sample, 100'000, 0x80078680, 8, 4, 4},
        {"odd header", odd_header, sample, 100'000, 0x80078680, 1, 2, 2},
        {"early end marker",
         with_header(0, 100, stream_writer().literals("ab").end_marker().finish(1)),
         {'a', 'b'},
         100,
         load + 96,
         0,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board_setup setup;
        setup.arguments = {0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3};
        // Polls are left out of after_startup, so waiting for the UART does not alter the expected
        // list.
        setup.uart_delay = 3;
        const traced_boot boot(build_with_payload(c.payload), setup);

        EXPECT_EQ(boot.end, verdict::kernel_entered);
        EXPECT_TRUE(boot.holds(load, c.kernel));
        EXPECT_EQ(boot.kernel_end, load + c.kernel.size());
        // Equality is stricter than the upper bound in check_stores: the decoder must set up its
        // workspace to the very last cell.
        EXPECT_EQ(boot.workspace_end, boot.top + 4 * cell_count(c.lc, c.lp));
        EXPECT_EQ(boot.read_registers(),
                  (registers{0xa0a0a0a0, 0xa1a1a1a1, 0xa2a2a2a2, 0xa3a3a3a3, boot.top - 16}));
        EXPECT_EQ(boot.machine.read_register(reg_ra), 0);

        const uint32_t remaining = c.payload.size() - header_size;
        // The first two words still describe the input just after the header, so the decoder works
        // without writing its progress back.
        EXPECT_EQ(boot.data_words(), (std::array{remaining, boot.image_end - remaining, c.lc, c.lp,
                                                 c.pb, boot.top, c.size, load}));

        // The kernel's cache lines are dealt with after unpacking and before the last text, and
        // nothing else may happen before the jump.
        events expected;
        add_characters(expected, std::string(banners) + unpacked);
        add_cache_lines(expected, load, c.last_line);
        add_characters(expected, starting);
        expected.push_back({action::jump, load});
        expect_events(boot.after_startup, expected);
    }
}

// Each header byte taken updates words 0 and 1, the count and the address. The clearing during
// startup is not in data_stores, because record still files it under startup.
TEST(boot, fills_loader_data_in_order) {
    std::vector<uint32_t> expected = {7, 1, 0};
    for (size_t taken = 1; taken <= header_size; ++taken) {
        expected.insert(expected.end(), {0, 1});
        // After nine bytes the low size word, bytes 5 to 8, is complete and gets stored. The four
        // bytes of the high word are still taken.
        if (taken == 9) {
            expected.push_back(6);
        }
    }
    expected.insert(expected.end(), {4, 3, 2, 5});
    EXPECT_EQ(traced_boot(build_with_payload(pack({1}))).data_stores, expected);
}

// The build refuses these headers, so they are patched into a finished image.
TEST(boot, halts_on_a_bad_header_with_memory_untouched) {
    // The properties byte is (pb * 5 + lp) * 9 + lc, so 225 is the first value out of range and
    // 0x6d stands for lc 1, lp 2, pb 2. The case {255, 0} is wrong twice and shows that the
    // properties are judged first.
    const struct {
        uint8_t properties;
        uint32_t size;
        const char* message;
    } cases[] = {
        {225, 100, "Incorrect LZMA stream properties!"},
        {255, 0, "Incorrect LZMA stream properties!"},
        {0x6d, 0, "Incorrect kernel size!"},
        {0x6d, largest_kernel + 1, "Incorrect kernel size!"},
        {0x6d, 0xffffffff, "Incorrect kernel size!"},
    };
    const bytes payload = pack(sample_kernel(100));
    built_image built = build_with_payload(payload);
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.properties) + " " + hex(c.size));
        // The payload is the end of the segment, so this replaces its header in place. Each round
        // writes a complete header, leaving nothing of the previous case.
        std::ranges::copy(with_header(c.properties, c.size, {}),
                          built.image.segment.end() - std::ssize(payload));
        const traced_boot boot(built);
        EXPECT_EQ(boot.end, verdict::halted);
        EXPECT_EQ(boot.machine.console,
                  std::string(banners) + c.message + "\n\r\n\rSystem halted!\n\r");
        // The kernel would be unpacked over the image at load, so finding that image whole shows
        // that the halt came before the first byte was written.
        EXPECT_TRUE(boot.holds(load, built.image.segment));
        EXPECT_EQ(boot.data_words()[0], payload.size() - header_size);
        EXPECT_EQ(boot.data_words()[6], c.size);
    }
}

TEST(boot, halts_on_a_data_error) {
    bytes cut = pack(sample_kernel(1000));
    cut.pop_back();
    // Three literals are out, so a match at distance 4 reaches back before the start of the
    // output.
    const bytes too_far = stream_writer().literals("abc").match(4, 2).finish();
    for (const bytes& payload : {cut, with_header(0, 5, too_far), with_header(0, 1, {})}) {
        const traced_boot boot(build_with_payload(payload));
        EXPECT_EQ(boot.end, verdict::halted);
        EXPECT_EQ(boot.machine.console,
                  std::string(banners) +
                      "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r");
    }
}

TEST(board, ends_every_run_with_a_verdict_and_a_place) {
    // The leading no-op moves the tested instruction to 0x80060004, so a reported place cannot be
    // confused with the entry address. A branch to itself counts as a halt, while a loop over two
    // addresses runs until the budget is spent.
    const struct {
        bytes code;
        verdict end;
        const char* description;
    } cases[] = {
        {words({0, 0x1000ffff, 0}), verdict::halted, "halted at 0x80060004"},  // b .
        {words({0, 0, 0x1000fffe, 0}), verdict::fault, "budget"},              // b .-4
        {words({0, 0x0000000d}), verdict::fault, "exception at 0x80060004"},   // break
        {words({0, 0x7c000420}), verdict::fault, "exception at 0x80060004"},   // seb, of release 2
        {words({0x3c08b806, 0x8d080090}), verdict::fault, "0xb8060090"},       // lw from 0xb8060090
        {words({0x3c08b802, 0xad00000c}), verdict::fault, "UART register"},    // sw to 0xb802000c
        {words({0x3c089802, 0x8d080014}), verdict::fault, "cache"},            // lw from 0x98020014
    };
    for (const auto& c : cases) {
        board_setup setup;
        setup.budget = 1000;
        const outcome result = board({load, load, c.code}, setup).boot();
        EXPECT_EQ(result.end, c.end) << result.description;
        EXPECT_PRED_FORMAT2(testing::IsSubstring, c.description, result.description);
    }
}

TEST(make_run, succeeds_exactly_when_the_kernel_is_entered) {
    const std::string make_run = "make -j4 run O=" + scratch("run");
    const std::string stand_in = must(make_run);
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "taking the stand-in kernel", stand_in);
    EXPECT_PRED_FORMAT2(testing::IsSubstring,
                        std::string(banners) + unpacked + starting +
                            "Stand-in kernel: a0=00000002 a1=80001000 a2=80002000 a3=04000000\n\r",
                        stand_in);

    // Entering the kernel is what counts: the only instruction of this one is a break, and the run
    // still succeeds.
    EXPECT_TRUE(shell(make_run + " KERNEL=" + scratch_file("crashes", {0, 0, 0, 0x0d})).ok);

    // A bare header that promises one byte leaves the decoder without input, so the loader halts
    // and make has to fail.
    const command_result broken =
        shell(make_run + " PAYLOAD=" + scratch_file("broken", with_header(0, 1, {})));
    EXPECT_FALSE(broken.ok);
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "data error!", broken.out);
}

}  // namespace
