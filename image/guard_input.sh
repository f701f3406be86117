#!/bin/sh
# Refuses an input that the build would overwrite, through whatever path or link it is named.
#
#   guard_input.sh FILE O
set -eu

file=$1 out=$(realpath -m "$2")

find -L "$out"/loader* "$out/input" "$out/target" "$out/host" -samefile "$file" 2>/dev/null |
    while read -r path; do
        name=${path#"$out"/}
        case ${name%.partial} in
        loader.elf | loader.bin | loader-linked.elf) ;;
        input/kernel.bin | input/kernel.lzma | input/payload.lzma) ;;
        target/flags | target/*.[od] | target/*.lds) ;;
        target/stand-in.bin | target/print_probe.bin) ;;
        host/flags | host/*.[od] | host/run | host/bench | host/test | host/scratch/*) ;;
        *) continue ;;
        esac
        printf '%s: the build writes this file; give it a copy under another name\n' "$file" >&2
        exit 1
    done
