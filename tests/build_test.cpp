// The build, as a firmware builder uses it, and the files that it leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "tests/support.h"

namespace {

using namespace std::string_literals;
using emulator::read_file;

bytes as_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Takes from up to but not including to. Going through at(to - 1) checks the end and still allows
// to == size; from must be below the size and to at least 1.
bytes slice(const bytes& data, size_t from, size_t to) {
    return {&data.at(from), &data.at(to - 1) + 1};
}

// A valid payload, padded so that the whole image has the given length.
bytes payload_for_image_of(size_t length) {
    // Measured once, with a payload that is nothing but a header. The result holds for other
    // payloads because the loader's own part does not depend on them.
    static const size_t loader_size =
        build_with_payload(with_header(0, 1, {})).image.segment.size() - header_size;
    bytes payload = pack(sample_kernel(100));
    // The padding follows the end of the stream, where the decoder has already produced its 100
    // bytes and stops reading. The length must leave room for the whole stream, since resize would
    // otherwise cut it.
    payload.resize(length - loader_size, 0xee);
    return payload;
}

// The command must fail, and each phrase must be in its error output; one that appears only in the
// standard output does not count.
void expect_refusal(const std::string& command, std::initializer_list<std::string> phrases) {
    SCOPED_TRACE(command);
    const command_result result = shell(command);
    EXPECT_FALSE(result.ok);
    for (const std::string& phrase : phrases) {
        EXPECT_PRED_FORMAT2(testing::IsSubstring, phrase, result.err);
    }
}

// A copy of what plain make needs, free to be edited.
std::string copy_of_the_sources(const std::string& name) {
    // The paths are relative, so the tests have to run from the top folder of the sources. mkdir
    // fails on an existing folder, so each copy needs a name of its own.
    must("mkdir " + scratch(name) +
         " && cp -R Makefile board console image layout scripts soc startup unpack " +
         scratch(name));
    return scratch(name);
}

TEST(image, boot_image_file_is_laid_out_byte_for_byte) {
    // An odd length, not a multiple of 4, so the padding behind the segment is tested too.
    const bytes payload = payload_for_image_of(0x4b78e6);
    const std::string folder = build_with_payload(payload).folder;
    const bytes file = read_file(folder + "/loader.elf");
    ASSERT_EQ(file.size(), 4'950'660);

    // clang-format off
    EXPECT_EQ(slice(file, 0, 0x54), words({
        0x7f454c46, 0x01020100, 0, 0,                                   // identification
        0x00020008, 1, 0x80060000, 52, 0x4b89bc, 0,                     // type to flags
        52 << 16 | 32, 1 << 16 | 40, 5 << 16 | 4,                       // sizes and counts
        1, 0x1000, 0x80060000, 0x80060000, 0x4b78e6, 0x4b78e6, 5, 0x1000}));  // the segment
    // The ELF header and one program header take 52 + 32 = 84 = 0x54 bytes; zeros fill the other
    // 4012 up to 0x1000.
    EXPECT_EQ(slice(file, 0x54, 0x1000), bytes(4012));
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
    EXPECT_TRUE(slice(file, 0x1000, 0x4b88e6) == read_file(folder + "/loader.bin"));
    EXPECT_TRUE(slice(file, 0x4b88e6 - payload.size(), 0x4b88e6) == payload);
    // The segment ends at 0x1000 + 0x4b78e6 = 0x4b88e6, and two zeros align the symbol table to 4.
    EXPECT_EQ(slice(file, 0x4b88e6, 0x4b88e8), bytes(2));
    EXPECT_EQ(slice(file, 0x4b88e8, 0x4b8948), words({
    //  name value     size  binding, type and section
        0,  0,          0,   0,
        0,  0x80060000, 0,   0x03000001,
        1,  0x80060000, 0,   0x10000001,
        9,  0x004b78e6, 0,   0x1000fff1,
        33, 0x80060000, 0,   0x10000001,
        58, 0x805178e6, 0,   0x10000001}));
    // The s suffix makes a std::string that keeps the embedded zeros; a plain literal would end at
    // its first byte. The tables take 81 and 33 bytes, and the last two zeros align the section
    // headers.
    EXPECT_EQ(slice(file, 0x4b8948, 0x4b89bc), as_bytes(
        "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0"
        "\0.symtab\0.strtab\0.shstrtab\0.text\0" "\0\0"s));
    // Five headers of 40 bytes from 0x4b89bc end at 0x4b8a84, which is the file size checked
    // above.
    EXPECT_EQ(slice(file, 0x4b89bc, file.size()), words({
    //  name type flags address  offset    size    link info align entry size
        0,   0,   0, 0,          0,        0,        0,  0,   0,   0,
        27,  1,   6, 0x80060000, 0x1000,   0x4b78e6, 0,  0,   1,   0,
        1,   2,   0, 0,          0x4b88e8, 96,       3,  2,   4,   16,
        9,   3,   0, 0,          0x4b8948, 81,       0,  0,   1,   0,
        17,  3,   0, 0,          0x4b8999, 33,       0,  0,   1,   0}));
    // clang-format on
}

TEST(image, regions_follow_from_its_length) {
    // loader_data is image_end rounded up to 32, and stack_top lies 0x2020 further: 0x81804001
    // gives 0x81804020 and 0x81806040. The last length is the largest whose image, loaded at
    // 0x80060000, still ends where the copy at 0x81800000 begins.
    const uint32_t cases[][4] = {
        // length, image_end, loader_data, stack_top
        {0x4b78e6, 0x81cb78e6, 0x81cb7900, 0x81cb9920},
        {0x4000, 0x81804000, 0x81804000, 0x81806020},
        {0x4001, 0x81804001, 0x81804020, 0x81806040},
        {0x17a0000, 0x82fa0000, 0x82fa0000, 0x82fa2020},
    };
    for (const auto& [length, end, data, top] : cases) {
        SCOPED_TRACE(length);
        const built_image built = build_with_payload(payload_for_image_of(length));
        EXPECT_EQ(built.image.segment.size(), length);
        EXPECT_EQ(built.symbols.at("image_end"), end);
        EXPECT_EQ(built.symbols.at("loader_data"), data);
        EXPECT_EQ(built.symbols.at("stack_top"), top);
        // The two share an address without overlapping: the stack grows down from it and the
        // workspace lies above it.
        EXPECT_EQ(built.symbols.at("decoder_workspace"), top);
        EXPECT_EQ(emulator::board(built.image, {}).boot().end, emulator::verdict::kernel_entered);
    }
}

TEST(image, holds_only_whole_aligned_texts_between_code_and_payload) {
    const built_image built = build_with_payload(with_header(0, 1, {}));
    must(setting("CROSS_COMPILE") + "objcopy -O binary -j .rodata " + built.folder +
         "/loader-linked.elf " + scratch("texts"));
    const bytes area = read_file(scratch("texts"));
    // This payload is just a header, so everything before the last header_size bytes is the
    // loader.
    const size_t payload_offset = built.image.segment.size() - header_size;
    EXPECT_EQ(payload_offset % 4, 0);
    EXPECT_EQ(slice(built.image.segment, payload_offset - area.size(), payload_offset), area);

    std::multiset<std::string> texts;
    // Walks through the area text by text. The check of padded comes before the step, so next
    // cannot run past the end, and a stray byte between two texts stops the test.
    for (auto next = area.begin(); next != area.end();) {
        const std::string text(next, std::find(next, area.end(), 0));
        // Every text gets one to four zeros, so its terminator is always there: the six characters
        // of "done!\n" get two, and the empty text gets four.
        const std::string padded = text + std::string(4 - text.size() % 4, '\0');
        ASSERT_TRUE(std::string(next, area.end()).starts_with(padded)) << text;
        texts.insert(text);
        next += std::ssize(padded);
    }
    // A multiset ignores the order in which the linker placed the texts but still notices one that
    // is stored twice.
    EXPECT_EQ(texts, (std::multiset<std::string>{
                         "", "\n\nDravine kernel loader for AR7XXX/AR9XXX\n",
                         "Self-extracting LZMA boot image\n", "Incorrect LZMA stream properties!\n",
                         "Incorrect kernel size!\n", "Decompressing kernel... ", "done!\n",
                         "failed, ", "data error!\n", "\nSystem halted!\n",
                         "Starting kernel at %08x...\n\n", "fatal error in lp_Print!"}));
}

TEST(build, follows_its_input_whatever_the_name_or_date) {
    const std::string folder = scratch("inputs");
    // Builds into the same folder every time, so each call also asks whether the build notices
    // that its input is a different one. The payload is expected at the very end of the image.
    const auto expect_payload = [&](const std::string& variable, const std::string& name,
                                    const bytes& input, const bytes& payload) {
        const std::string file = quote(scratch_file(name, input));
        // The input now looks older than anything in the build folder, so comparing dates alone
        // would leave the old image in place.
        must("touch -t 200001010000 " + file);
        must("make -j4 O=" + folder + " " + variable + "=" + file);
        const bytes image = emulator::read_boot_image(folder + "/loader.elf").segment;
        EXPECT_EQ(slice(image, image.size() - payload.size(), image.size()), payload) << name;
    };
    const bytes first = sample_kernel(300);
    const bytes second = sample_kernel(301);
    const bytes largest(0x017a0000);
    // Packed with an option other than the build's own, so the image shows whether a given payload
    // is passed on as it is.
    const bytes stream = pack(first, "-lc0");
    const std::string options = "-lc1 -lp2 -pb2 -d23";
    expect_payload("KERNEL", "first", first, pack(first, options));
    // The name holds characters that are special to the shell or to make: quotes, a semicolon, $(
    // ), # and %.
    expect_payload("KERNEL", "it's \"a\"; $(x) #2: %", second, pack(second, options));
    expect_payload("KERNEL", "largest", largest, pack(largest, options));
    expect_payload("PAYLOAD", "stream", stream, stream);
    // Same name and same date as in the first call, but other content, which alone must bring
    // about a new image.
    expect_payload("KERNEL", "first", second, pack(second, options));
    // With the input unchanged, make must not run or print anything, so the checks above do not
    // come at the price of constant rebuilding.
    EXPECT_EQ(must("make O=" + folder + " KERNEL=" + scratch("first")), "") << "nothing changed";
}

TEST(build, refuses_bad_input_and_keeps_the_last_image) {
    const std::string folder = scratch("refusals");
    const std::string make = "make -j4 O=" + folder + " ";
    const std::string good = scratch_file("good", sample_kernel(100));
    must(make + "KERNEL=" + good);
    // The last good image serves twice: as the bytes that must survive the refusals, and as an ELF
    // file to be refused as input.
    const bytes image = read_file(folder + "/loader.elf");

    // The sizes sit right at the limits: 0x017a0001 is one byte over the largest kernel, and 12
    // bytes are one short of a header. 225 is the first properties byte that the LZMA format rules
    // out.
    const struct {
        const char* variable;
        bytes content;
        const char* phrase;
    } cases[] = {
        {"KERNEL=", {}, "empty"},
        {"KERNEL=", bytes(0x017a0001), "too large"},
        {"KERNEL=", image, "objcopy -O binary"},
        {"PAYLOAD=", image, "ELF file"},
        {"PAYLOAD=", bytes(12, 1), "shorter"},
        {"PAYLOAD=", with_header(225, 1, {}), "properties byte"},
        {"PAYLOAD=", with_header(0, 0, {}), "unpacked size"},
        {"PAYLOAD=", with_header(0, 0x017a0001, {}), "unpacked size"},
        {"PAYLOAD=", with_header(0, 0xffffffff, {}), "xz"},
    };
    for (const auto& c : cases) {
        const std::string file = scratch_file("bad", c.content);
        expect_refusal(make + (c.variable + file), {file, c.phrase});
        // A refused input has to be left as it was.
        EXPECT_TRUE(read_file(file) == c.content);
    }
    expect_refusal(make + "KERNEL=" + scratch("absent"), {scratch("absent"), "no such file"});
    expect_refusal(make + "PAYLOAD=" + folder, {folder, "not a readable file"});
    expect_refusal(make + "KERNEL=" + good + " PAYLOAD=" + good, {good, "both"});
    // The header is valid and declares just 100 bytes; it is the image as a whole that is one byte
    // over the limit.
    expect_refusal(make + "PAYLOAD=" + scratch_file("long", payload_for_image_of(0x017a0001)),
                   {"payload is too large"});

    // Looked at after all the refusals, so none of them may have removed or replaced the image.
    EXPECT_EQ(read_file(folder + "/loader.elf"), image);
    EXPECT_TRUE(std::filesystem::exists(folder + "/loader-linked.elf"));
    must(make + "KERNEL=" + good);
    EXPECT_EQ(read_file(folder + "/loader.elf"), image);
}

TEST(build, refuses_an_input_that_it_would_overwrite_and_no_other) {
    const std::string folder = scratch("own-files");
    const std::string make = "make -j4 O=" + folder + " ";
    must(make + "run && ln -s own-files/loader.bin " + scratch("link"));
    // One folder of the build becomes a symbolic link, so its files have a second path that a
    // plain comparison of names would miss.
    must("cd " + folder + " && mv target/soc . && ln -s ../soc target");
    // Lists each file with its modification time, so even a rewrite with the same bytes would
    // show.
    const std::string state = "find " + folder + " -type f -printf '%p %T@\\n'";
    const std::string before = must(state);

    // g++ leaves a temporary .res file behind in a folder with = in its path.
    std::istringstream files(must("find " + folder + " -type f ! -name '*.res'") + scratch("link"));
    for (std::string file; files >> file;) {
        expect_refusal(make + "KERNEL=" + file, {file, "the build writes"});
        expect_refusal(make + "PAYLOAD=" + file, {file, "the build writes"});
    }
    // The later O= on the command line wins. It names the same folder by way of one that does not
    // exist, and the input is a link, so neither spelling matches the file's real path.
    expect_refusal(make + "O=" + folder + "/absent/.. KERNEL=" + scratch("link"),
                   {"the build writes"});
    EXPECT_EQ(must(state), before);

    // These lie next to the build's own files or carry similar names, and must still be accepted,
    // so the refusal may not cover the whole folder.
    for (const char* name : {"loader.bin.old", "input/vmlinux.bin", "target/vmlinux.bin"}) {
        must(make + "KERNEL=" + scratch_file("own-files/"s + name, {1}));
    }
    must("mkdir -p " + folder + "/host/scratch/a");
    // The test has just written these two itself, so they are refused for where they are, and
    // their content must survive.
    for (const char* name : {"loader.bin.partial", "host/scratch/a/b"}) {
        const std::string file = scratch_file("own-files/"s + name, {1});
        expect_refusal(make + "KERNEL=" + file, {file, "the build writes"});
        EXPECT_EQ(read_file(file), bytes{1});
    }
}

TEST(build, works_in_an_oddly_named_folder_or_refuses_it_untouched) {
    const std::string copy = copy_of_the_sources("odd-names");
    // With HOME set to the copy, a ~ that the shell expands would lead into the copy, where the
    // listing below would show what was made.
    const std::string make = "cd " + copy + " && HOME=$PWD make -j4 run O=";
    const std::string before = must("find " + copy);
    // clang-format off
    const std::string refused[] = {
        "a`id>x`", "a$(shell id>x)", "a$b", "R&D", "a;b", "a|b", "a<b", "a>b", "a(b", "a)b",
        "a b", "it's", "a\"b", "a\\b", "a:b", "a%b", "s*", "so?", "a[1]",
        "~/out", "-o", ".//-o", "#a", "=a", "@a"};
    // clang-format on
    for (const std::string& name : refused) {
        const command_result result = shell(make + quote(name));
        EXPECT_FALSE(result.ok) << name;
        EXPECT_PRED_FORMAT2(testing::IsSubstring, "O=" + name + ": ", result.err);
        // One line in both outputs together: the refusal, and nothing from a step that had already
        // started.
        EXPECT_EQ(std::ranges::count(result.out + result.err, '\n'), 1) << result.err;
        // A name that got executed would show up here, for example as the file x that "id>x"
        // creates.
        ASSERT_EQ(must("find " + copy), before) << name;
    }

    // Many of these characters are refused above at the start of a name, such as =, #, ~, - and @.
    // Further inside they have to work.
    const std::string name = "+label=a,b#~/-job@2/c++/josé";
    EXPECT_PRED_FORMAT2(testing::IsSubstring, "kernel entered", must(make + name));
    EXPECT_TRUE(std::filesystem::exists(copy + "/" + name + "/loader.elf"));
}

// Every step is killed once: in a first build, then after a change to a header that the loader and
// the stand-in kernel share.
TEST(build, recovers_from_being_killed_at_any_step) {
    const std::string copy = copy_of_the_sources("killed");
    must("cp tests/killing_tool.sh " + copy);
    scratch_file("killed/lzma_alone",
                 as_bytes("#!/bin/sh\nPATH=${PATH#*:} exec ./killing_tool.sh lzma_alone \"$@\"\n"));
    must("chmod +x " + copy + "/lzma_alone");
    // setsid -w gives make a session of its own and waits for its result, so a signal to make's
    // process group does not reach the test. The compilers are wrapped through their variables,
    // the packer through PATH.
    const std::string make = "cd " + copy +
                             " && PATH=.:$PATH WATCHED=out KILLED=log setsid -w make run O=out"
                             " CROSS_COMPILE=\"./killing_tool.sh $CROSS_COMPILE\""
                             " HOSTCXX=\"./killing_tool.sh $HOSTCXX\"";
    // A missing file gives nullopt, and two missing files compare equal. In the first round there
    // is no previous folder, so a killed build may have left no image at all.
    const auto content = [&](const std::string& name) {
        const std::string path = copy + "/" + name;
        return std::filesystem::exists(path) ? std::optional(read_file(path)) : std::nullopt;
    };

    for (const char* change : {"true", "sed -i s/0x20/0x40/ soc/uart.h"}) {
        SCOPED_TRACE(change);
        // An undisturbed build in new supplies the expected bytes, and the log starts empty, so
        // every step can be killed again in this round.
        must("cd " + copy + " && " + change + " && : >log && make -j4 O=new");
        for (bool finished = false; !finished;) {
            const auto killed = content("log");
            const command_result result = shell(make + " || false");  // keeps "Killed" out of sight
            finished = result.ok;
            // A failed run must have added to the log. Otherwise it failed for some other reason,
            // and the loop would never end.
            ASSERT_TRUE(finished || content("log") != killed) << result.err;
            for (const std::string name : {"/loader.elf", "/loader.bin"}) {
                const auto image = content("out" + name);
                // A file is either the complete new one or, while builds are still being killed,
                // the complete old one. A half-written image matches neither.
                ASSERT_TRUE(image == content("new" + name) ||
                            (!finished && image == content("previous" + name)))
                    << name << " after\n"
                    << result.out;
            }
        }
        must("cd " + copy + " && grep -q ^lzma_alone log && rm -rf previous && mv new previous");
    }
}

TEST(build, gives_the_same_bytes_anywhere_and_follows_headers_and_flags) {
    const std::string copy = copy_of_the_sources("elsewhere");
    // The folder is relative and -C changes into the copy first, so out lies inside the copy.
    const std::string make = "make -j4 -C " + copy + " O=out";
    must("make -j4 O=" + scratch("here"));
    must(make);
    std::vector<std::string> names = {"/loader.elf", "/loader.bin"};
    // The assembler cannot take a folder with = in its path out of the debugging information.
    if (std::filesystem::canonical(copy).string().find('=') == std::string::npos) {
        names.emplace_back("/loader-linked.elf");
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(read_file(copy + "/out" + name) == read_file(scratch("here") + name)) << name;
    }

    const auto image = [&] { return read_file(copy + "/out/loader.elf"); };
    const bytes original = image();
    must("sed -i s/0x20/0x40/ " + copy + "/soc/uart.h");
    // Appended to O=out, this gives out/../out. The changed header must be noticed under the new
    // spelling too.
    must(make + "/../out");  // the same folder, spelled differently
    const bytes after_header = image();
    EXPECT_FALSE(after_header == original);
    // No file changes here, just a flag on the command line, and the image still has to follow it.
    must(make + " decoder_speed=-O1");
    EXPECT_FALSE(image() == after_header);
}

TEST(build, link_fails_on_anything_but_code_texts_and_payload) {
    const std::string copy = copy_of_the_sources("edited");
    // The variables with and without an initial value, and the table entry for a constructor, all
    // need writable data. The last function is in a section of its own, and taking its address
    // keeps it in use.
    const struct {
        const char* declaration;
        const char* use;
        const char* phrase;
    } cases[] = {
        {"int extra = 1;", "++extra;", "writable data"},
        {"int extra;", "++extra;", "writable data"},
        {"[[gnu::constructor]] void extra() { asm(\"nop\"); }", "", "writable data"},
        {"[[gnu::section(\".odd\")]] void extra() { asm(\"nop\"); }", "asm(\"\" :: \"r\"(extra));",
         "nothing but code"},
    };
    scratch_file("edited/payload", with_header(0, 1, {}));
    for (const auto& c : cases) {
        // The replacement still defines loop_forever, so the link does not fail over a missing
        // function instead of the added declaration.
        scratch_file("edited/soc/halt.cpp",
                     as_bytes(c.declaration + " void loop_forever() { "s + c.use + " }"));
        expect_refusal("make -j4 -C " + copy + " O=out PAYLOAD=payload", {c.phrase});
    }
}

TEST(build, takes_another_copy_of_the_sdk_but_no_other_version) {
    const std::string sdk = scratch("sdk");
    const std::string make = "make -j4 O=" + scratch("other-sdk");
    // -L copies the files behind symbolic links, so the sed below edits the copy and not the
    // installed SDK.
    must("cp -RL \"$LZMA_SDK\" " + sdk + " && " + make + " LZMA_SDK=" + sdk);
    must("sed -i 's/MY_VER_MINOR 22/MY_VER_MINOR 20/' " + sdk + "/7zVersion.h");
    expect_refusal(make + " LZMA_SDK=" + sdk, {"LZMA SDK 9.22", "different version"});
    // The folder was last built against the copy. With that gone, whatever the build remembers of
    // its paths must not stop a build with the usual SDK.
    must("rm -r " + sdk + " && " + make);
}

TEST(make_test, keeps_its_files_in_a_folder_of_the_build) {
    const std::string folder = scratch("users-own");
    must("mkdir -p " + folder + "/scratch && touch " + folder + "/scratch/notes");
    // Runs this very test program again with its build folder set to one that already has a
    // scratch folder. The filter picks a single other test, so the program does not start itself
    // endlessly.
    must("O=" + folder + " " + quote(std::filesystem::read_symlink("/proc/self/exe")) +
         " --gtest_filter=decoder.unpacks_what_the_real_encoder_packs");
    // The shell sorts what * matches, so the text is fixed. The user's notes are still there, and
    // the one new entry is host.
    EXPECT_EQ(must("cd " + folder + " && echo * scratch/*"), "host scratch scratch/notes\n");
}

// With stand-ins for the system's commands, and an SDK folder that is empty until "installed".
TEST(packages, only_missing_ones_are_installed_and_never_by_plain_make) {
    // The path goes to the front of PATH, where a relative one would change its meaning with the
    // current folder.
    const std::string bin = std::filesystem::absolute(scratch("bin"));
    must("mkdir " + quote(bin));
    scratch_file("bin/id", as_bytes("#!/bin/sh\necho $USER_ID\n"));
    scratch_file("bin/sudo", as_bytes("#!/bin/sh\necho via sudo\nexec \"$@\"\n"));
    // Creating LzmaDec.c is all that "installing" does, and it is enough for the script to find
    // the SDK on its next run.
    scratch_file("bin/apt-get", as_bytes("#!/bin/sh\necho apt-get \"$@\"\n"
                                         "touch \"$LZMA_SDK/LzmaDec.c\"\n"));
    must("chmod +x " + quote(bin) + "/*");
    const std::string environment = "PATH=" + quote(bin) + ":$PATH LZMA_SDK=" + scratch("bin");
    const std::string install = environment + " scripts/packages.sh install image pack";

    expect_refusal(environment + " make O=" + scratch("unused"), {"LzmaDec.c", "lzma-dev"});
    expect_refusal("make CROSS_COMPILE=absent- O=" + scratch("unused"),
                   {"absent-g++", "g++-mips-linux-gnu"});
    // With no usable PATH the packer cannot be found, and neither can a tool to install it, so the
    // script has to name the package and fail.
    expect_refusal("PATH=/absent scripts/packages.sh install pack", {"lzma-alone"});

    for (const bool root : {true, false}) {
        const std::string log = must((root ? "USER_ID=0 " : "USER_ID=1000 ") + install);
        EXPECT_TRUE(log.starts_with("Installing the missing Debian packages: lzma-dev\n")) << log;
        EXPECT_TRUE(log.ends_with("install -y --no-install-recommends lzma-dev\n")) << log;
        EXPECT_EQ(log.find("via sudo") == std::string::npos, root);
        EXPECT_EQ(must(install), "");
        // Takes the "installed" SDK away again, so the second round starts with the package
        // missing.
        std::filesystem::remove(bin + "/LzmaDec.c");
    }
}

}  // namespace
