# ./dev cross: the module on other processors, under qemu-user's emulation (Debian's
# qemu-user in the root; nothing is registered with the kernel's binfmt handlers).
#   aarch64  each aarch64 wheel as ./dev dist makes it (made anew from this tree, or the
#            ones the dist stage of ./dev check has just made) installed into a virtual
#            environment of an emulated aarch64 CPython, and the test suite run against it
#   s390x    a big-endian machine: a wheel built the same way for s390x, installed and
#            tested in the same way
# On both, the core's native tests and a replay of each fuzz target's corpus run too,
# built with the same compiler. The SIMD kernels are x86-only: here the portable
# search runs.
#
# A foreign root is Debian's packages for that architecture unpacked by mmdebstrap
# (no maintainer script, no foreign binary run), cached under $toolchains.

cross_arches=(aarch64 s390x)
cross_tools=("${dist_tools[@]}" mmdebstrap qemu-aarch64 qemu-s390x)
cross_packages=(python3.14 python3.14-dev python3.14-venv python3.15 python3.15-dev python3.15-venv
                python3-pip python3-pytest python3-hypothesis)

cross_versions() {  # arch: the interpreters whose suites run there
  case $1 in
    aarch64) echo "${dist_versions[@]}" ;;  # the released wheels
    *) echo 3.14 ;;
  esac
}

debian_arch() {
  case $1 in
    aarch64) echo arm64 ;;
    *) echo "$1" ;;
  esac
}

ensure_foreign_root() {  # arch; sets foreign_root
  local darch key
  darch=$(debian_arch "$1")
  key=$({ echo "$suite $mirror $darch v1"; printf '%s\n' "${cross_packages[@]}"; } | sha256sum | cut -c1-16)
  foreign_root="$toolchains/root-$darch-$key"
  [ -f "$foreign_root/.complete" ] || with_toolchains_lock unpack_foreign_root "$darch" "$foreign_root"
}

unpack_foreign_root() {  # debian-arch dir
  local darch=$1 dir=$2 partial="$2.partial" version
  [ -f "$dir/.complete" ] && return 0
  rm -rf "$partial" "$dir"
  step "unpacking a Debian $suite $darch root with CPython (mmdebstrap, nothing run in it)" \
    "$runner" mmdebstrap --variant=extract --architectures="$darch" \
    --include="$(IFS=,; echo "${cross_packages[*]}")" \
    --aptopt='Acquire::Check-Valid-Until "false"' "$suite" "$partial" "$mirror"
  # The links of a merged /usr, which the unrun maintainer scripts would have made.
  local dir_name
  for dir_name in bin sbin lib; do [ -e "$partial/$dir_name" ] || ln -s "usr/$dir_name" "$partial/$dir_name"; done
  # Nor did they compile the bytecode. Bytecode is the same on every processor, so the
  # root's own interpreters compile it at native speed, under the paths seen inside.
  for version in "${dist_versions[@]}"; do
    step "compiling the $darch root's Python $version bytecode" "$runner" "python$version" -m compileall \
      -q -j 4 -s "$partial" -p / "$partial/usr/lib/python$version" "$partial/usr/lib/python3/dist-packages"
  done
  touch "$partial/.complete"
  mv "$partial" "$dir"
}

# The emulated interpreter as a program of its own: a script that starts qemu with
# the foreign root as the emulated program's / for its libraries, and keeps its own
# path as argv[0], so that CPython finds the virtual environment beside it and
# sys.executable starts a child process without any help from binfmt.
write_emulated_python() {  # arch sysroot interpreter script
  cat >"$4" <<EOF
#!/bin/sh
exec /usr/bin/qemu-$1 -L '$2' -0 "\$0" '$2$3' "\$@"
EOF
  chmod +x "$4"
}

# A virtual environment of the emulated interpreter with the wheel installed by its own pip.
emulated_venv() {  # arch sysroot version wheel venv
  local arch=$1 sysroot=$2 version=$3 wheel=$4 venv=$5
  rm -rf "$venv"
  step "a virtual environment of the emulated $arch CPython $version" \
    "$runner" "/usr/bin/qemu-$arch" -L "$sysroot" "$sysroot/usr/bin/python$version" \
    -m venv --system-site-packages --without-pip "$venv"
  local name
  for name in python python3 "python$version"; do
    rm -f "$venv/bin/$name"
    write_emulated_python "$arch" "$sysroot" "/usr/bin/python$version" "$venv/bin/$name"
  done
  step "installing ${wheel##*/} into it (its own pip, emulated)" \
    "$runner" "$venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
}

# The wheel the suite runs against on an architecture: the aarch64 ones are release
# wheels (in dist/ when ./dev dist made them, or made here); the s390x one stays as built.
cross_wheel() {  # arch version
  if [ "$1" = aarch64 ]; then
    dist_wheel "$2" "$1"
  else
    compgen -G "$(wheel_work "$2" "$1")/raw/*.whl" | head -n 1 || true
  fi
}

run_cross_arch() {  # arch reuse: "reuse" takes the aarch64 wheels that ./dev dist just made
  local arch=$1 reuse=$2 version wheel venv
  ensure_foreign_root "$arch"
  for version in $(cross_versions "$arch"); do
    if [ "$arch" != aarch64 ] || [ "$reuse" != reuse ]; then
      build_wheel "$version" "$arch" "$foreign_root" "$([ "$arch" = aarch64 ] && echo release)"
    fi
    wheel=$(cross_wheel "$arch" "$version")
    venv="$repo/build/cross/$arch-$(cpython_tag "$version")"
    emulated_venv "$arch" "$foreign_root" "$version" "$wheel" "$venv"
    say "cross: the test suite on emulated $arch CPython $version against ${wheel##*/}"
    "$runner" env -u PYTHONPATH TOLVERN_EMULATED="$arch" sh -c \
      "cd '$venv' && bin/python -P -c 'import sys, tolvern_fast._native as m; assert \"site-packages\" in m.__file__; print(sys.platform, sys.byteorder, m.__file__)' && bin/python -P -m pytest '$repo/tests' -q -p no:cacheprovider"
  done
  run_cross_native_tests "$arch"
}

# The core's native tests and a replay of every fuzz target's corpus, built for the
# emulated processor by the wheels' compiler and run by qemu.
run_cross_native_tests() {  # arch
  local arch=$1 dir="$repo/build/cross/$1-native" target corpora
  make_pyconfig_dir "$dir/pyconfig" "$foreign_root" "$arch" 3.14
  step "configuring the $arch native tests" "$runner" env ZIG_GLOBAL_CACHE_DIR="$toolchains/zig-cache" \
    cmake -S "$repo" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVERN_NATIVE_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$repo/tools/dist/zig-toolchain.cmake" -DTOLVERN_ZIG="$zig" \
    -DTOLVERN_ZIG_TARGET="$arch-linux-gnu.$dist_glibc" -DTOLVERN_PYCONFIG_DIR="$dir/pyconfig" \
    -DPython_EXECUTABLE=/usr/bin/python3.14 -DPython_INCLUDE_DIR="$foreign_root/usr/include/python3.14" \
    -DTOLVERN_WERROR="${CI:+ON}"
  step "building the $arch native tests" "$runner" env ZIG_GLOBAL_CACHE_DIR="$toolchains/zig-cache" \
    cmake --build "$dir/build" --target core_test replay_wildcard replay_search replay_reader
  say "cross: the core's native tests on emulated $arch"
  "$runner" "/usr/bin/qemu-$arch" -L "$foreign_root" "$dir/build/core_test"
  for target in "${fuzz_targets[@]}"; do
    # The seed corpus, and what a local fuzzing run has found, where there was one.
    corpora=("$repo/fuzz/corpus/$target")
    [ -d "$(build_dir fuzz)/corpus/$target" ] && corpora+=("$(build_dir fuzz)/corpus/$target")
    "$runner" "/usr/bin/qemu-$arch" -L "$foreign_root" "$dir/build/replay_$target" "${corpora[@]}"
  done
}

# Everything tested is built from this tree, through a fresh sdist in a directory of
# its own (dist/ is left alone), unless `reuse` says that ./dev dist has just made
# dist/ (./dev check).
run_cross() {  # [reuse]
  local reuse=${1:-} arch dist_out=
  ensure_zig
  if [ "$reuse" != reuse ]; then
    dist_out="$repo/build/cross/dist"
    rm -rf "$dist_out"
    make_sdist "$dist_out"
  fi
  for arch in "${cross_arches[@]}"; do run_cross_arch "$arch" "$reuse"; done
  say "cross: passed on ${cross_arches[*]}"
}
