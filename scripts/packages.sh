#!/bin/sh
# The Debian packages that the project needs, and their installation.
#
#   packages.sh check|install GROUP...
#
# Both do nothing if nothing is missing; otherwise `check` names what is, and fails. The Makefile
# supplies CROSS_COMPILE, LZMA_SDK and HOSTCXX.
set -eu

# A package counts as present if its tool or file is, so a toolchain from elsewhere serves too.
survey() {
    missing='' report=''
    #    group  package                  what shows that it is there
    need image  g++-mips-linux-gnu       tool   "${CROSS_COMPILE}g++"
    need image  binutils-mips-linux-gnu  tool   "${CROSS_COMPILE}objcopy"
    need image  lzma-dev                 file   "$LZMA_SDK/LzmaDec.c"
    need pack   lzma-alone               tool   lzma_alone
    need board  g++                      tool   "$HOSTCXX"
    need board  libunicorn-dev           header unicorn/unicorn.h
    need test   libgtest-dev             header gtest/gtest.h
    need lint   clang-format             tool   clang-format
    need lint   clang-tidy               tool   clang-tidy
    need lint   shellcheck               tool   shellcheck
}

present() {
    # A tool may have a wrapper such as ccache in front of it.
    case $1 in
    tool) command -v "${2##* }" ;;
    file) test -f "$2" ;;
    header) printf '#if !__has_include(<%s>)\n#error\n#endif\n' "$2" | $HOSTCXX -E -x c++ - ;;
    esac >/dev/null 2>&1
}

need() {
    case " $groups " in *" $1 "*) ;; *) return 0 ;; esac
    if ! present "$3" "$4"; then
        missing="$missing $2"
        report="$report$4 is missing (Debian package $2)\n"
    fi
}

apt_get() {
    set -- env DEBIAN_FRONTEND=noninteractive apt-get -qq -o DPkg::Lock::Timeout=300 "$@"
    [ "$(id -u)" -eq 0 ] || set -- sudo "$@"
    "$@"
}

mode=$1
shift
groups=$*

survey
if [ -n "$missing" ] && [ "$mode" = install ] && command -v apt-get >/dev/null; then
    echo "Installing the missing Debian packages:$missing"
    # An update can fail over an unrelated source; the survey afterwards is what counts.
    apt_get update || true
    # shellcheck disable=SC2086 # one word for each package
    apt_get install -y --no-install-recommends $missing || true
    survey
fi
printf '%b' "$report" >&2
[ -z "$missing" ]
