#include "console/console.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <variant>

#include "soc/halt.h"
#include "soc/uart.h"
#include "tests/support.h"

namespace {

using namespace std::string_literals;
using emulator::action;
using emulator::event;

// The host's UART: it answers polls from a script, then with "empty".
struct {
    std::deque<uint32_t> statuses;
    std::vector<event> accesses;
    std::string sent;
} uart;

struct stopped {};

}  // namespace

uint32_t uart_read_line_status() {
    uint32_t status = 0x20;
    if (!uart.statuses.empty()) {
        status = uart.statuses.front();
        uart.statuses.pop_front();
    }
    uart.accesses.push_back({action::uart_poll, 0, status});
    return status;
}

void uart_write_transmit(uint32_t character) {
    uart.accesses.push_back({action::uart_store, 0, character});
    uart.sent += static_cast<char>(character);
}

void loop_forever() {
    throw stopped{};
}

namespace {

event poll(uint32_t status) {
    return {action::uart_poll, 0, status};
}

event store(uint32_t word) {
    return {action::uart_store, 0, word};
}

TEST(console_write, waits_before_and_after_each_sign_extended_word) {
    uart = {};
    uart.statuses = {0x00, 0xdf, 0x60, 0xdf, 0x20};
    console_write(nullptr, "\xe9\x7f", 2);
    EXPECT_EQ(uart.accesses,
              (std::vector{poll(0x00), poll(0xdf), poll(0x60), store(0xffffffe9), poll(0xdf),
                           poll(0x20), poll(0x20), store(0x7f), poll(0x20)}));
}

TEST(console_write, leaves_the_uart_alone_when_there_is_nothing_to_send) {
    uart = {};
    console_write(nullptr, nullptr, 0);
    console_write(nullptr, nullptr, INT32_MIN);
    console_write(nullptr, "", 1);
    EXPECT_TRUE(uart.accesses.empty());
}

// What no format can ask for; the rest is in the table of formats.
TEST(format_number, fills_exactly_its_field) {
    const struct {
        uint32_t value, base, negative;
        int32_t width;
        uint32_t left_adjust;
        char pad;
        uint32_t upper_case;
        std::string field;
    } cases[] = {
        {42, 10, 1, 5, 0, '*', 0, "**-42"},
        {42, 10, 0x100, 5, 0x100, '*', 0, "-42  "},
        {42, 10, 0, -5, 0, '0', 0, "42"},
        {0, 10, 1, 0, 0, ' ', 0, "-0"},
        {36 * 35 + 10, 36, 0, 0, 0, ' ', 0x80000000, "ZA"},
        {0xffffffff, 2, 1, 0, 0, '0', 0, "-" + std::string(32, '1')},
        {7, 10, 0, 300, 0, '0', 0, std::string(299, '0') + "7"},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.field.size());
        EXPECT_EQ(format_number(buffer.data(), c.value, c.base, c.negative, c.width, c.left_adjust,
                                c.pad, c.upper_case),
                  std::ssize(c.field));
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.field);
    }
}

using argument = std::variant<int64_t, std::string>;
struct format_case {
    std::string format;
    std::array<argument, 3> arguments;
    std::string sent;
};

constexpr const char* fatal = "fatal error in lp_Print!";

std::vector<format_case> format_cases() {
    const std::string blank(255, ' ');
    const std::string full(256, 'x');
    return {
        {"", {}, ""},
        {"a\n\nb\r\n\r\xe9", {}, "a\n\r\n\rb\r\n\r\r\xe9"},
        {"%d %D %ld", {42, -42, 0}, "42 -42 0"},
        {"%u %U %d", {-1, 7, INT32_MIN}, "4294967295 7 -2147483648"},
        {"%o %O %b", {8, -1, 5}, "10 37777777777 101"},
        {"%x %X %08x", {0x2af, 0x2af, 0x80060000}, "2af 2AF 80060000"},
        {"%5d|%-5d|%05d", {42, 42, 42}, "   42|42   |00042"},
        {"%5d|%-5d|%05d", {-42, -42, -42}, "  -42|-42  |-0042"},
        {"%-05d|%03d|%02d", {-42, -42, -42}, "-42  |-42|-42"},
        {"%005d|%l-06.3x|%3.b", {1, 255, 2}, "00001|ff    | 10"},
        {"%8s|%-8s|%08s", {"hello", "hello", "hello"}, "   hello|hello   |   hello"},
        {"%.3s|%3s|%s", {"hello", "hello", "50%d\n"}, "hello|hello|50%d\n\r"},
        {"%s|%1s|%0c", {"", "", 0x144}, "| |D"},
        {"%3c|%-3c|%03c", {'D', 'D', 'D'}, "  D|D  |  D"},
        {"%c|%2c|%-2c", {0, 0, 0}, "| \0|\0 "s},

        // An unknown conversion is text, and takes no argument.
        {"%%%5%%z%\xe9%d",
         {7},
         "%%z\xe9"
         "7"},
        {"%lld %0-5d %5-d %--d %-ld %d", {7}, "ld -5d -d -d ld 7"},
        {"%+d|% d|%#x|%..d|%d", {7}, "+d| d|#x|.d|7"},
        {"abc%", {}, "abc"},
        {"abc%l-05.1", {}, "abc"},

        // 256 bytes pass and 257 do not.
        {full + "%%" + full, {}, full + "%" + full},
        {full.substr(1) + "\n", {}, full.substr(1) + "\n\r"},
        {"%256d%-256c%256s", {1, 'c', ""}, blank + "1c" + blank + blank + " "},
        {"%s", {full}, full},
        {"%257%%4294967297%%.4294967297d", {1}, "%%1"},
        {full + "x", {}, fatal},
        {"abc%257ddef", {1}, "abc"s + fatal},
        {"%257c", {'c'}, fatal},
        {"%-257s", {""}, fatal},
        {"%s", {full + "x"}, fatal},
        {"%2560d", {1}, fatal},
        {"%2147483648x", {1}, fatal},
        {"%4294967297d", {1}, fatal},
    };
}

uint32_t host_value(int64_t word) {
    return word;
}

const char* host_value(const std::string& text) {
    return text.c_str();
}

TEST(console_print, formats_on_the_host) {
    for (const format_case& c : format_cases()) {
        SCOPED_TRACE(c.format);
        uart = {};
        const auto print = [&](const auto&... a) {
            console_print(c.format.c_str(), host_value(a)...);
        };
        bool returned = true;
        try {
            std::visit(print, c.arguments[0], c.arguments[1], c.arguments[2]);
        } catch (const stopped&) {
            returned = false;
        }
        EXPECT_EQ(uart.sent, c.sent);
        EXPECT_EQ(returned, !c.sent.ends_with(fatal));
    }
}

// Runs one console_print on the board, with its strings behind the probe's code.
std::pair<emulator::verdict, std::string> print_on_target(const format_case& c,
                                                          emulator::board_setup setup = {}) {
    bytes segment = emulator::read_file(setting("O") + "/target/print_probe.bin");
    const auto word = [&](const argument& value) -> uint32_t {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return std::get<int64_t>(value);
        }
        const uint32_t address = load_address + segment.size();
        segment.insert(segment.end(), text->c_str(), text->c_str() + text->size() + 1);
        return address;
    };
    setup.arguments = {word(c.format), word(c.arguments[0]), word(c.arguments[1]),
                       word(c.arguments[2])};
    setup.budget = 1'000'000;
    emulator::board board({load_address, load_address, segment}, setup);
    const emulator::verdict end = board.boot().end;
    return {end, board.console};
}

TEST(console_print, formats_on_the_target) {
    for (const format_case& c : format_cases()) {
        SCOPED_TRACE(c.format);
        const auto [end, console] = print_on_target(c);
        EXPECT_EQ(console, c.sent);
        EXPECT_EQ(end, c.sent.ends_with(fatal) ? emulator::verdict::halted
                                               : emulator::verdict::kernel_entered);
    }
}

TEST(console_print, polls_a_slow_uart_afresh_on_the_target) {
    std::vector<event> accesses;
    emulator::board_setup setup;
    setup.uart_delay = 1;
    setup.observer = [&](const event& e) {
        if (e.what == action::uart_poll || e.what == action::uart_store) {
            accesses.push_back(e);
        }
    };
    print_on_target({"\xe9\x7f", {}, ""}, setup);
    EXPECT_EQ(accesses, (std::vector{poll(0xdf), poll(0x60), store(0xffffffe9), poll(0xdf),
                                     poll(0x60), poll(0x60), store(0x7f), poll(0xdf), poll(0x60)}));
}

}  // namespace
