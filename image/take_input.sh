#!/bin/sh
# Checks a kernel or a payload and copies it into the build.
#
#   take_input.sh kernel|payload FILE COPY LARGEST_KERNEL
set -eu

kind=$1 file=$2 copy=$3 limit=$(($4))

refuse() {
    printf '%s: %s\n' "$file" "$*" >&2
    exit 1
}

# Prints COUNT bytes from OFFSET on, as decimal numbers.
bytes() {
    od -An -tu1 -j "$1" -N "$2" <"$file" | xargs
}

check_kernel() {
    [ "$size" -gt 0 ] || refuse "the kernel is empty"
    [ "$size" -le "$limit" ] || refuse "the kernel is too large: $size bytes, and $limit fit"
}

check_payload() {
    [ "$size" -ge 13 ] || refuse "the payload is shorter than the 13-byte LZMA header"
    properties=$(bytes 0 1)
    [ "$properties" -lt 225 ] || refuse "not an LZMA stream: the properties byte is $properties"
    unpacked=0
    for offset in 8 7 6 5; do
        unpacked=$((unpacked * 256 + $(bytes $offset 1)))
    done
    [ "$unpacked" -ne $((0xffffffff)) ] ||
        refuse "the header gives no unpacked size; pack with lzma_alone, since xz leaves it out"
    if [ "$unpacked" -lt 1 ] || [ "$unpacked" -gt "$limit" ]; then
        refuse "the header's unpacked size is $unpacked bytes; it must be 1 to $limit"
    fi
}

[ -e "$file" ] || refuse "no such file"
if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    refuse "not a readable file"
fi
size=$(($(wc -c <"$file")))
# The first bytes of an ELF file would also pass for a payload's header.
if [ "$size" -ge 4 ] && [ "$(bytes 0 4)" = "127 69 76 70" ]; then
    refuse "this is an ELF file; give KERNEL the raw kernel, made from it with" \
        "'${CROSS_COMPILE-}objcopy -O binary vmlinux vmlinux.bin'"
fi
case $kind in
kernel) check_kernel ;;
payload) check_payload ;;
esac

cat <"$file" >"$copy"
