# make [KERNEL=raw-kernel | PAYLOAD=lzma-stream]    build $(O)/loader.elf and $(O)/loader.bin
# make run | test | bench | lint                    these four install the packages that they lack

CROSS_COMPILE ?= mips-linux-gnu-
LZMA_SDK      ?= /usr/include/lzma
HOSTCXX       ?= g++
override O    := $(or $(value O),build)

# The inputs' names are taken literally and reach the recipes through the environment, so that
# neither make nor the shell reads them as syntax.
override KERNEL  := $(value KERNEL)
override PAYLOAD := $(value PAYLOAD)
export CROSS_COMPILE LZMA_SDK HOSTCXX KERNEL PAYLOAD

# O is part of every target and every command, so make, the shell and the tools must find no syntax
# in it. Make drops a leading ./ from a target, so the name begins behind that.
syntax         := " $$ % & ' ( ) * : ; < > ? [ \ ` |
leading_syntax := \# - = @ ~
beginning      := $(firstword $(filter-out .,$(subst /, ,$(filter-out /%,$(O)))))
ifneq ($(words <$(O)>),1)
$(error O=$(O): make cannot build in a folder with a space in its name)
endif
ifneq ($(strip $(foreach character,$(syntax),$(findstring $(character),$(O)))),)
$(error O=$(O): the folder's name may hold none of $(syntax))
endif
ifneq ($(filter $(addsuffix %,$(leading_syntax)),$(beginning)),)
$(error O=$(O): the folder's name may begin with none of $(leading_syntax))
endif
ifneq ($(and $(KERNEL),$(PAYLOAD)),)
$(error KERNEL=$(KERNEL) and PAYLOAD=$(PAYLOAD) are both given; name only one)
endif

# A build can be killed at any moment, so no command writes its target. Every recipe
#   opens with $(call step,NAME), which clears the way and, unless V=1, announces the NAME if any;
#   writes $(partial);
#   closes with $(finish), which renames the whole file, or $(finish_if_changed), which keeps the
#   old file and its date if the bytes are the same.
Q                := $(if $(filter 1,$(V)),,@)
partial           = $@.partial
step              = @mkdir -p $(@D) && rm -f $(partial)$(if $(Q),$(if $1, && $(announce)))
announce          = printf '  %-8s%s\n' $1 $@
finish            = $(Q)mv -f $(partial) $@
finish_if_changed = $(Q)if cmp -s $(partial) $@; then rm $(partial); else mv -f $(partial) $@; fi

MAKEFLAGS += --no-builtin-rules --no-print-directory
.PHONY: all run test bench lint checks FORCE

all: $(O)/loader.elf

# ---- Checks and flags: everything else waits for these ------------------------------------------

goals  := $(filter run test bench lint,$(MAKECMDGOALS))
groups := image $(if $(PAYLOAD),,pack) $(if $(goals),board) \
          $(if $(filter test,$(goals)),pack test) $(if $(filter lint,$(goals)),test lint)

# The guard lists the files that the rules below write; a new kind of file belongs there too.
checks:
	$(if $(KERNEL)$(PAYLOAD),$(Q)image/guard_input.sh "$$KERNEL$$PAYLOAD" $(O))
	$(Q)scripts/packages.sh $(if $(goals),install,check) $(groups)

# Every object depends on such a file. It changes with the flags, the compiler, the SDK or this
# Makefile, and at no other time.
$(O)/target/flags: compiler = $(CROSS_COMPILE)g++
$(O)/target/flags: export flags = $(loader_flags) $(decoder_flags)
$(O)/host/flags:   compiler = $(HOSTCXX)
$(O)/host/flags:   export flags = $(host_flags) $(sanitizer_flags)
$(O)/target/flags $(O)/host/flags: FORCE | checks
	$(step)
	$(Q)(echo "$$flags"; $(compiler) --version; cat Makefile $(LZMA_SDK)/*.[ch] | cksum) >$(partial)
	$(finish_if_changed)

# A header list names its object through $(O), so it holds however the folder is spelled next time.
# It is finished before its object, so that a new object never stands beside an old list.
header_list    = $(@:.o=.d)
track_headers  = -MMD -MP -MT '$$(O)/$1' -MF $(header_list).partial
finish_headers = $(Q)mv -f $(header_list).partial $(header_list)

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
$(Q)$(link) --gc-sections -o $(partial)
$(Q)$(CROSS_COMPILE)objcopy -O binary $(partial)
$(finish)
endef

$(O)/target/%.o: % $(O)/target/flags
	$(call step,CXX)
	$(Q)$(CROSS_COMPILE)g++ $(loader_flags) $(call track_headers,target/$*.o) -c $< -o $(partial)
	$(finish_headers)
	$(finish)

$(O)/target/LzmaDec.o: unpack/libc/string.h $(O)/target/flags
	$(call step,CC)
	$(Q)$(CROSS_COMPILE)gcc $(decoder_flags) -c $(LZMA_SDK)/LzmaDec.c -o $(partial)
	$(finish)

$(O)/target/%.lds: %.lds layout/constants.h $(O)/target/flags
	$(call step,CPP)
	$(Q)$(CROSS_COMPILE)gcc -E -P -undef -ffreestanding -x c -I. $< -o $(partial)
	$(finish)

# ---- The image: kernel -> payload -> linked loader -> raw image -> boot image file ---------------

# The input is copied on every run, so what is rebuilt follows its content and not its name or date.
take_input = image/take_input.sh $1 "$2" $(partial) \
    "$$(echo ROOM_BELOW_LOADER | $(CROSS_COMPILE)gcc -E -P -imacros layout/constants.h -)"

$(O)/input/kernel.bin: $(if $(KERNEL),,$(O)/target/stand-in.bin) FORCE | checks
	$(step)
	$(if $(KERNEL),,@echo 'No KERNEL or PAYLOAD given: taking the stand-in kernel.')
	$(Q)$(call take_input,kernel,$(if $(KERNEL),$$KERNEL,$<))
	$(finish_if_changed)

# Instructions are 4 bytes long, hence lp 2 and pb 2. The encoder always prints its banner, so its
# output is shown only if it fails.
$(O)/input/kernel.lzma: $(O)/input/kernel.bin Makefile
	$(call step,LZMA)
	$(Q)log=$$(lzma_alone e $< $(partial) -lc1 -lp2 -pb2 -d23 2>&1) || { echo "$$log" >&2; false; }
	$(finish)

$(O)/input/payload.lzma: $(if $(PAYLOAD),,$(O)/input/kernel.lzma) FORCE | checks
	$(step)
	$(Q)$(call take_input,payload,$(if $(PAYLOAD),$$PAYLOAD,$<))
	$(finish_if_changed)

$(O)/target/payload.o: image/payload.S $(O)/input/payload.lzma $(O)/target/flags
	$(call step,AS)
	$(Q)$(CROSS_COMPILE)gcc $(machine_flags) -pipe -DPAYLOAD_FILE='"$(word 2,$^)"' \
	    -c $< -o $(partial)
	$(finish)

$(O)/loader-linked.elf: $(O)/target/startup/loader.lds $(call target_objects,$(loader_sources)) \
                        $(O)/target/LzmaDec.o $(O)/target/payload.o
	$(call step,LD)
	$(Q)$(link) --gc-sections -o $(partial)
	$(finish)

$(O)/loader.bin: $(O)/loader-linked.elf
	$(call step,OBJCOPY)
	$(Q)$(CROSS_COMPILE)objcopy -O binary $< $(partial)
	$(finish)

# The linker names its own symbols after the input's path. They go, and the script defines ours.
$(O)/target/loader.bin.o: $(O)/loader.bin
	$(call step,LD)
	$(Q)$(CROSS_COMPILE)ld -EB -r -b binary $< -o $(partial)
	$(Q)$(CROSS_COMPILE)objcopy -S --rename-section .data=.text,alloc,load,readonly,code,contents \
	    $(partial)
	$(finish)

$(O)/loader.elf: $(O)/target/image/boot_image.lds $(O)/target/loader.bin.o
	$(call step,LD)
	$(Q)$(link) -o $(partial)
	$(finish)

$(O)/target/stand-in.bin: $(O)/target/board/kernel.lds \
                          $(call target_objects,board/kernel.cpp $(console_sources))
	$(link_raw)

# ---- The emulated board --------------------------------------------------------------------------

host_flags    := $(cxx_flags) -O2 -g -pipe
board_objects := $(O)/host/board/board.o $(O)/host/board/files.o

$(O)/host/%.o: %.cpp $(O)/host/flags
	$(call step,HOSTCXX)
	$(Q)$(HOSTCXX) $(host_flags) $(call track_headers,host/$*.o) -c $< -o $(partial)
	$(finish_headers)
	$(finish)

$(O)/host/run $(O)/host/bench: $(O)/host/%: $(O)/host/board/%.o $(board_objects)
	$(call step,HOSTLD)
	$(Q)TMPDIR=$(@D) $(HOSTCXX) $^ -lunicorn -o $(partial)
	$(finish)

# A program's path is quoted, or a + or = in O would make it something other than a command.
run: $(O)/host/run $(O)/loader.elf
	$(Q)"$<" $(O)/loader.elf

# The fixed input is real MIPS code that comes with the cross toolchain.
$(O)/bench/libc.text: $(O)/target/flags
	$(call step,OBJCOPY)
	$(Q)$(CROSS_COMPILE)objcopy -O binary -j .text \
	    "$$($(CROSS_COMPILE)gcc -print-file-name=libc.so.6)" $(partial)
	$(finish)

# Built in a folder of its own, so that it never replaces an image that is meant to be flashed.
# The inner make dies with this one; left running, it would finish the next build's partial files.
fixed_input := $(if $(KERNEL)$(PAYLOAD),,$(O)/bench/libc.text)
bench: $(O)/host/bench $(fixed_input)
	$(Q)setpriv --pdeathsig KILL $(MAKE) O=$(O)/bench $(fixed_input:%=KERNEL=%)
	$(Q)"$<" $(O)/bench/loader.elf $(O)/bench/input/payload.lzma $(if $(fixed_input),--enforce)

# ---- Tests and lint ------------------------------------------------------------------------------

# The loader's code that knows no fixed address runs on the host too. Its char is unsigned there and
# signed on the target, so that the tests see both.
sanitizer_flags := -fsanitize=address,undefined -fno-sanitize-recover=all -funsigned-char -O1
test_sources    := $(wildcard tests/*.cpp console/*.cpp) unpack/payload.cpp unpack/lzma_binding.cpp

$(O)/host/sanitized/%.o: %.cpp $(O)/host/flags
	$(call step,HOSTCXX)
	$(Q)$(HOSTCXX) $(host_flags) $(sanitizer_flags) $(call track_headers,host/sanitized/$*.o) \
	    -c $< -o $(partial)
	$(finish_headers)
	$(finish)

$(O)/host/sanitized/LzmaDec.o: $(O)/host/flags
	$(call step,HOSTCC)
	$(Q)$(HOSTCXX) -x c $(sdk_flags) -g -pipe $(sanitizer_flags) \
	    -c $(LZMA_SDK)/LzmaDec.c -o $(partial)
	$(finish)

$(O)/host/test: $(test_sources:%.cpp=$(O)/host/sanitized/%.o) $(O)/host/sanitized/LzmaDec.o \
                $(board_objects)
	$(call step,HOSTLD)
	$(Q)TMPDIR=$(@D) $(HOSTCXX) $(sanitizer_flags) $^ \
	    -lgtest -lgtest_main -lunicorn -pthread -o $(partial)
	$(finish)

$(O)/target/print_probe.bin: $(O)/target/startup/loader.lds \
    $(call target_objects,startup/startup.S tests/target/print_probe.cpp $(console_sources))
	$(link_raw)

# The tests run make themselves, and must not inherit this run's options or input.
test: $(O)/host/test $(O)/target/print_probe.bin
	$(Q)unset MAKEFLAGS MAKELEVEL KERNEL PAYLOAD V; O=$(O) LZMA_SDK="$(abspath $(LZMA_SDK))" "$<"

target_cpp := $(filter %.cpp,$(loader_sources)) board/kernel.cpp tests/target/print_probe.cpp
host_cpp   := $(filter-out $(target_cpp),$(wildcard board/*.cpp tests/*.cpp))
tidy_goals := $(addprefix tidy/,$(target_cpp) $(host_cpp))

$(target_cpp:%=tidy/%): tidy_flags := --target=mips-linux-gnu -ffreestanding
$(tidy_goals): tidy/%: FORCE | checks
	$(Q)clang-tidy --quiet $* -- $(cxx_flags) $(tidy_flags) -fno-caret-diagnostics

lint: $(tidy_goals)
	$(Q)clang-format --dry-run -Werror $(target_cpp) $(host_cpp) $(wildcard */*.h unpack/libc/*.h)
	$(Q)shellcheck .ci/run image/*.sh scripts/*.sh tests/*.sh

-include $(wildcard $(foreach depth,*/* */*/*,$(O)/target/$(depth).d $(O)/host/$(depth).d))
