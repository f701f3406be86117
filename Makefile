# make [KERNEL=raw-kernel | PAYLOAD=lzma-stream]    build $(O)/loader.elf and $(O)/loader.bin
# make run | test | bench | lint                    these four install the packages that they lack

CROSS_COMPILE ?= mips-linux-gnu-
LZMA_SDK      ?= /usr/include/lzma
HOSTCXX       ?= g++
override O    := $(or $(O),build)

# The inputs' names are taken literally and reach the recipes through the environment, so that
# neither make nor the shell reads them as syntax.
override KERNEL  := $(value KERNEL)
override PAYLOAD := $(value PAYLOAD)
export CROSS_COMPILE LZMA_SDK HOSTCXX KERNEL PAYLOAD

ifneq ($(words $(O)),1)
$(error O=$(O): make cannot build in a folder with a space in its name)
endif
ifneq ($(and $(KERNEL),$(PAYLOAD)),)
$(error KERNEL=$(KERNEL) and PAYLOAD=$(PAYLOAD) are both given; name only one)
endif

# $(call step,NAME) opens a recipe: it makes the target's folder and, unless V=1, announces it.
Q    := $(if $(filter 1,$(V)),,@)
step  = @mkdir -p $(@D)$(if $(Q), && printf '  %-8s%s\n' $1 $@)

MAKEFLAGS += --no-builtin-rules --no-print-directory
.DELETE_ON_ERROR:
.PHONY: all run test bench lint packages FORCE

all: $(O)/loader.elf

# ---- Packages and flags: everything else waits for these ----------------------------------------

goals  := $(filter run test bench lint,$(MAKECMDGOALS))
groups := image $(if $(PAYLOAD),,pack) $(if $(goals),board) \
          $(if $(filter test,$(goals)),pack test) $(if $(filter lint,$(goals)),test lint)

packages:
	$(Q)scripts/packages.sh $(if $(goals),install,check) $(groups)

# Every object depends on such a file. It changes with the flags, the compiler, the SDK or this
# Makefile, and at no other time.
$(O)/target/flags: compiler = $(CROSS_COMPILE)g++
$(O)/target/flags: export flags = $(loader_flags) $(decoder_flags)
$(O)/host/flags:   compiler = $(HOSTCXX)
$(O)/host/flags:   export flags = $(host_flags) $(sanitizer_flags)
$(O)/target/flags $(O)/host/flags: FORCE | packages
	@mkdir -p $(@D)
	@now=$$(echo "$$flags"; $(compiler) --version; cat Makefile $(LZMA_SDK)/*.[ch] | cksum); \
	 [ "$$now" = "$$(cat $@ 2>/dev/null)" ] || echo "$$now" >$@

# A header list names its object through $(O), so it holds however the folder is spelled next time.
track_headers = -MMD -MP -MT '$$(O)/$1'

# The decoder's probability cells are 32 bits wide.
sdk_flags := -D_LZMA_PROB32 -isystem $(LZMA_SDK)
cxx_flags := -std=c++20 -Wall -Wextra -I. $(sdk_flags)

# ---- The loader ----------------------------------------------------------------------------------

# Big-endian MIPS32 release 1 at fixed addresses, with no FPU, global pointer or library.
# Branch-likely instructions are deprecated, and the emulated board cannot trace them truthfully.
machine_flags := -EB -march=mips32 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 \
                 -mno-branch-likely -ffreestanding
# Nothing but whole, word-aligned texts among the constants: no shared tails and no tables.
texts_flags   := -fno-merge-constants -fno-jump-tables -fno-tree-switch-conversion
# A section for each function lets the link drop what the decoder offers and the loader never calls.
target_flags  := $(machine_flags) $(texts_flags) -ffunction-sections -fno-stack-protector \
                 -fno-asynchronous-unwind-tables -pipe -g -ffile-prefix-map="$$PWD"=.

# The loader's own code runs once, so it is built for size. Its divisors are never zero.
loader_flags  := $(target_flags) $(cxx_flags) -fno-exceptions -fno-rtti -Os -mno-check-zero-division

# Nearly all of a boot is spent in the decoder. Measured with `make bench`, each on top of the last:
#   -fno-schedule-insns  scheduling before register allocation causes spills; about 6% faster
#   -frename-registers   lets more delay slots be filled; 0.6% faster and 112 bytes smaller
#   -fno-tree-ch         does not duplicate the tests at the heads of loops; 96 bytes smaller
decoder_speed := -O2 -fno-schedule-insns -frename-registers -fno-tree-ch
decoder_flags := $(target_flags) $(sdk_flags) -Iunpack/libc $(decoder_speed)

console_sources := $(sort $(wildcard console/*.cpp soc/*.cpp))
loader_sources  := startup/startup.S $(sort $(wildcard unpack/*.cpp unpack/libc/*.cpp)) \
                   $(console_sources)
target_objects   = $(patsubst %,$(O)/target/%.o,$1)

link = $(CROSS_COMPILE)ld -EB -z max-page-size=0x1000 -T $(filter %.lds,$^) $(filter %.o,$^)
define link_raw
$(call step,LD)
$(Q)$(link) --gc-sections -o $@
$(Q)$(CROSS_COMPILE)objcopy -O binary $@
endef

$(O)/target/%.o: % $(O)/target/flags
	$(call step,CXX)
	$(Q)$(CROSS_COMPILE)g++ $(loader_flags) $(call track_headers,target/$*.o) -c $< -o $@

$(O)/target/LzmaDec.o: unpack/libc/string.h $(O)/target/flags
	$(call step,CC)
	$(Q)$(CROSS_COMPILE)gcc $(decoder_flags) -c $(LZMA_SDK)/LzmaDec.c -o $@

$(O)/target/%.lds: %.lds layout/constants.h $(O)/target/flags
	$(call step,CPP)
	$(Q)$(CROSS_COMPILE)gcc -E -P -undef -ffreestanding -x c -I. $< -o $@

# ---- The image: kernel -> payload -> linked loader -> raw image -> boot image file ---------------

take_input = image/take_input.sh $1 "$2" $@ \
    "$$(echo ROOM_BELOW_LOADER | $(CROSS_COMPILE)gcc -E -P -imacros layout/constants.h -)"

$(O)/input/kernel.bin: $(if $(KERNEL),,$(O)/target/stand-in.bin) FORCE | packages
	@mkdir -p $(@D)
	$(if $(KERNEL),,@echo 'No KERNEL or PAYLOAD given: taking the stand-in kernel.')
	$(Q)$(call take_input,kernel,$(if $(KERNEL),$$KERNEL,$<))

# Instructions are 4 bytes long, hence lp 2 and pb 2. The encoder always prints its banner, so its
# output is shown only if it fails.
$(O)/input/kernel.lzma: $(O)/input/kernel.bin Makefile
	$(call step,LZMA)
	$(Q)log=$$(lzma_alone e $< $@ -lc1 -lp2 -pb2 -d23 2>&1) || { echo "$$log" >&2; exit 1; }

$(O)/input/payload.lzma: $(if $(PAYLOAD),,$(O)/input/kernel.lzma) FORCE | packages
	@mkdir -p $(@D)
	$(Q)$(call take_input,payload,$(if $(PAYLOAD),$$PAYLOAD,$<))

$(O)/target/payload.o: image/payload.S $(O)/input/payload.lzma $(O)/target/flags
	$(call step,AS)
	$(Q)$(CROSS_COMPILE)gcc $(machine_flags) -pipe -DPAYLOAD_FILE='"$(word 2,$^)"' -c $< -o $@

# A link that is refused removes its output, which must not be the previous image's.
$(O)/loader-linked.elf: $(O)/target/startup/loader.lds $(call target_objects,$(loader_sources)) \
                        $(O)/target/LzmaDec.o $(O)/target/payload.o
	$(call step,LD)
	$(Q)$(link) --gc-sections -o $@.new && mv $@.new $@

$(O)/loader.bin: $(O)/loader-linked.elf
	$(call step,OBJCOPY)
	$(Q)$(CROSS_COMPILE)objcopy -O binary $< $@

# The linker names its own symbols after the input's path. They go, and the script defines ours.
$(O)/target/loader.bin.o: $(O)/loader.bin
	$(call step,LD)
	$(Q)$(CROSS_COMPILE)ld -EB -r -b binary $< -o $@
	$(Q)$(CROSS_COMPILE)objcopy -S --rename-section .data=.text,alloc,load,readonly,code,contents $@

$(O)/loader.elf: $(O)/target/image/boot_image.lds $(O)/target/loader.bin.o
	$(call step,LD)
	$(Q)$(link) -o $@

$(O)/target/stand-in.bin: $(O)/target/board/kernel.lds \
                          $(call target_objects,board/kernel.cpp $(console_sources))
	$(link_raw)

# ---- The emulated board --------------------------------------------------------------------------

host_flags    := $(cxx_flags) -O2 -g -pipe
board_objects := $(O)/host/board/board.o $(O)/host/board/files.o

$(O)/host/%.o: %.cpp $(O)/host/flags
	$(call step,HOSTCXX)
	$(Q)$(HOSTCXX) $(host_flags) $(call track_headers,host/$*.o) -c $< -o $@

$(O)/host/run $(O)/host/bench: $(O)/host/%: $(O)/host/board/%.o $(board_objects)
	$(call step,HOSTLD)
	$(Q)TMPDIR=$(@D) $(HOSTCXX) $^ -lunicorn -o $@

run: $(O)/host/run $(O)/loader.elf
	$(Q)$^

# The fixed input is real MIPS code that comes with the cross toolchain.
$(O)/bench/libc.text: $(O)/target/flags
	$(call step,OBJCOPY)
	$(Q)$(CROSS_COMPILE)objcopy -O binary -j .text \
	    "$$($(CROSS_COMPILE)gcc -print-file-name=libc.so.6)" $@

# Built in a folder of its own, so that it never replaces an image that is meant to be flashed.
fixed_input := $(if $(KERNEL)$(PAYLOAD),,$(O)/bench/libc.text)
bench: $(O)/host/bench $(fixed_input)
	$(Q)$(MAKE) O=$(O)/bench $(fixed_input:%=KERNEL=%)
	$(Q)$< $(O)/bench/loader.elf $(O)/bench/input/payload.lzma $(if $(fixed_input),--enforce)

# ---- Tests and lint ------------------------------------------------------------------------------

# The loader's code that knows no fixed address runs on the host too. Its char is unsigned there and
# signed on the target, so that the tests see both.
sanitizer_flags := -fsanitize=address,undefined -fno-sanitize-recover=all -funsigned-char -O1
test_sources    := $(wildcard tests/*.cpp console/*.cpp) unpack/payload.cpp unpack/lzma_binding.cpp

$(O)/host/sanitized/%.o: %.cpp $(O)/host/flags
	$(call step,HOSTCXX)
	$(Q)$(HOSTCXX) $(host_flags) $(sanitizer_flags) $(call track_headers,host/sanitized/$*.o) \
	    -c $< -o $@

$(O)/host/sanitized/LzmaDec.o: $(O)/host/flags
	$(call step,HOSTCC)
	$(Q)$(HOSTCXX) -x c $(sdk_flags) -g -pipe $(sanitizer_flags) -c $(LZMA_SDK)/LzmaDec.c -o $@

$(O)/host/test: $(test_sources:%.cpp=$(O)/host/sanitized/%.o) $(O)/host/sanitized/LzmaDec.o \
                $(board_objects)
	$(call step,HOSTLD)
	$(Q)TMPDIR=$(@D) $(HOSTCXX) $(sanitizer_flags) $^ -lgtest -lgtest_main -lunicorn -pthread -o $@

$(O)/target/print_probe.bin: $(O)/target/startup/loader.lds \
    $(call target_objects,startup/startup.S tests/target/print_probe.cpp $(console_sources))
	$(link_raw)

# The tests run make themselves, and must not inherit this run's options or input.
test: $(O)/host/test $(O)/target/print_probe.bin
	$(Q)env -u MAKEFLAGS -u MAKELEVEL -u KERNEL -u PAYLOAD -u V \
	    O=$(O) LZMA_SDK="$(abspath $(LZMA_SDK))" $<

target_cpp := $(filter %.cpp,$(loader_sources)) board/kernel.cpp tests/target/print_probe.cpp
host_cpp   := $(filter-out $(target_cpp),$(wildcard board/*.cpp tests/*.cpp))

$(target_cpp:%=tidy/%): tidy_flags := --target=mips-linux-gnu -ffreestanding
tidy/%: FORCE | packages
	$(Q)clang-tidy --quiet $* -- $(cxx_flags) $(tidy_flags) -fno-caret-diagnostics

lint: $(addprefix tidy/,$(target_cpp) $(host_cpp))
	$(Q)clang-format --dry-run -Werror $(target_cpp) $(host_cpp) $(wildcard */*.h unpack/libc/*.h)
	$(Q)shellcheck .ci/run image/*.sh scripts/*.sh

-include $(wildcard $(foreach depth,*/* */*/*,$(O)/target/$(depth).d $(O)/host/$(depth).d))
