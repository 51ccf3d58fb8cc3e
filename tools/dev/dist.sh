# ./dev dist: what a release uploads, written to dist/: the sdist and one manylinux
# wheel per interpreter and architecture. Each wheel is built from the sdist with
# Zig's clang and libc++ for an old glibc (tools/dist/zig-toolchain.cmake), repaired
# and confirmed by auditwheel; each x86-64 wheel is then installed alone into a fresh
# virtual environment of its interpreter and the test suite runs against it there.
# (The wheels of other architectures are tested under emulation by ./dev cross.)
# The run writes into a fresh directory, build/dist/next, which takes dist/'s place only
# when everything succeeded: a failed or interrupted run leaves dist/ as it was.

zig_version=0.17.1       # PyPI's ziglang, pinned: the compiler of every release wheel
dist_glibc=2.17          # manylinux2014
dist_versions=(3.14 3.15)
dist_arches=(x86_64 aarch64)
dist_tools=(python3.14 python3.15 auditwheel patchelf llvm-ar-21)

ensure_zig() {
  zig="$toolchains/zig-$zig_version/ziglang/zig"
  [ -x "$zig" ] || with_toolchains_lock install_zig
}

install_zig() {
  local dir="$toolchains/zig-$zig_version"
  [ -x "$dir/ziglang/zig" ] && return 0
  rm -rf "$dir.partial" "$dir"
  step "installing Zig $zig_version (PyPI's ziglang) under $toolchains" \
    "$runner" "$python" -m pip install --quiet --no-deps --target "$dir.partial" "ziglang==$zig_version"
  mv "$dir.partial" "$dir"
}

# Where the artifacts of this run go: dist/, or the directory a run sets as dist_out.
dist_dir() { echo "${dist_out:-$repo/dist}"; }
cpython_tag() { echo "cp${1/./}"; }
wheel_work() { echo "$repo/build/dist/$2-$(cpython_tag "$1")"; }  # version arch

# The one wheel of dist/ for an interpreter and architecture.
dist_wheel() {  # version arch
  local tag; tag=$(cpython_tag "$1")
  compgen -G "$(dist_dir)/tolvern_fast-*-$tag-$tag-manylinux*_$2.whl" | head -n 1 || true
}

# Debian's pyconfig.h includes <ARCH-linux-gnu/python3.X/pyconfig.h>: a directory with
# only that link gives the compiler the target's file and none of the root's other headers.
make_pyconfig_dir() {  # dir sysroot arch version
  rm -rf "$1"
  mkdir -p "$1/$3-linux-gnu"
  ln -s "$2/usr/include/$3-linux-gnu/python$4" "$1/$3-linux-gnu/python$4"
}

# A copy of what git tracks, as the working tree has it (uncommitted edits included,
# untracked and ignored files left out), made anew in `dir`.
copy_tracked_files() {  # dir
  local list="$1.files" file
  rm -rf "$1" "$list"
  mkdir -p "$1"
  git -C "$repo" ls-files -z >"$list" || die "$repo is no git checkout: ./dev copies what git tracks"
  # A tracked file deleted in the working tree is not copied.
  while IFS= read -r -d '' file; do [ -e "$repo/$file" ] && printf '%s\0' "$file"; done <"$list" >"$list.present"
  tar -C "$repo" --null -T "$list.present" -cf - | tar -C "$1" -xf -
  rm -f "$list" "$list.present"
}

# The sdist, from a copy of the tracked files: pyproject.toml's sdist settings choose from
# those what building the wheel needs; PKG-INFO is generated.
make_sdist() {  # out-dir
  local tree="$repo/build/sdist-tree"
  copy_tracked_files "$tree"
  step "building the sdist from what git tracks" \
    "$runner" "$python" -m build --sdist --no-isolation --outdir "$1" "$tree"
}

# Builds the wheel for one interpreter and architecture from the sdist alone (CMake finds
# the relative toolchain file in the unpacked sdist), against the interpreter headers of
# `sysroot` (the root itself for x86-64, else a foreign root).
# A release wheel is repaired by auditwheel into the run's directory (dist_dir), and
# auditwheel must confirm its tag; any other stays as built, in build/dist/ARCH-cpXY/raw.
build_wheel() {  # version arch sysroot [release]
  local version=$1 arch=$2 sysroot=$3 work sdist
  work=$(wheel_work "$version" "$arch")
  sdist=$(compgen -G "$(dist_dir)/tolvern_fast-*.tar.gz") || die "no sdist in $(dist_dir)"
  rm -rf "$work"
  mkdir -p "$work/raw"
  make_pyconfig_dir "$work/pyconfig" "$sysroot" "$arch" "$version"
  step "building the $(cpython_tag "$version") $arch wheel with Zig" "$runner" env \
    ZIG_GLOBAL_CACHE_DIR="$toolchains/zig-cache" \
    _PYTHON_HOST_PLATFORM="linux-$arch" SETUPTOOLS_EXT_SUFFIX=".cpython-${version/./}-$arch-linux-gnu.so" \
    "python$version" -m pip wheel --verbose --no-build-isolation --no-deps --no-index -w "$work/raw" "$sdist" \
    -C cmake.define.CMAKE_TOOLCHAIN_FILE=tools/dist/zig-toolchain.cmake \
    -C cmake.define.TOLVERN_ZIG="$zig" \
    -C cmake.define.TOLVERN_ZIG_TARGET="$arch-linux-gnu.$dist_glibc" \
    -C cmake.define.TOLVERN_PYCONFIG_DIR="$work/pyconfig" \
    -C cmake.define.Python_INCLUDE_DIR="$sysroot/usr/include/python$version" \
    -C cmake.define.TOLVERN_WERROR="${CI:+ON}"
  [ "${4:-}" = release ] || return 0
  # auditwheel names the wheel by the oldest glibc its symbols allow (its --plat
  # choices are only the build machine's architecture); check_wheel_tag holds it to 2.17.
  step "auditwheel: repairing the $(cpython_tag "$version") $arch wheel" \
    "$runner" auditwheel repair --plat auto --wheel-dir "$(dist_dir)" "$work"/raw/*.whl
  check_wheel_tag "$(dist_wheel "$version" "$arch")" "$arch"
}

# auditwheel show must find the wheel consistent with glibc 2.17 or older.
check_wheel_tag() {  # wheel arch
  local wheel=$1 arch=$2 shown minor
  [ -n "$wheel" ] || die "no $arch wheel in $(dist_dir)"
  shown=$("$runner" auditwheel show "$wheel" 2>&1) || die "auditwheel show ${wheel##*/}: $shown"
  minor=$(sed -n "s/.*platform tag: \"manylinux_2_\([0-9]*\)_$arch\".*/\1/p" <<<"${shown//$'\n'/ }")
  [ -n "$minor" ] && [ "$minor" -le "${dist_glibc#2.}" ] ||
    die "auditwheel show ${wheel##*/} does not confirm glibc $dist_glibc or older: $shown"
  say "dist: ${wheel##*/} (auditwheel: manylinux_2_${minor}_$arch)"
}

# A fresh virtual environment of the interpreter with only the wheel installed into
# it (the system's pytest and hypothesis are visible, no compiler or build tool is on
# its PATH).
install_wheel_alone() {  # version wheel venv
  local version=$1 wheel=$2 venv=$3
  step "installing ${wheel##*/} alone into a fresh virtual environment" "$runner" sh -c \
    "rm -rf '$venv' && python$version -m venv --system-site-packages '$venv' && '$venv/bin/pip' install --quiet --no-index --no-deps '$wheel'"
}

# The suite runs from outside the checkout, against site-packages.
test_installed_wheel() {  # version wheel venv
  local version=$1 wheel=$2 venv=$3
  install_wheel_alone "$version" "$wheel" "$venv"
  say "dist: the test suite on $version against the installed ${wheel##*/}"
  "$runner" env -u PYTHONPATH PATH="$venv/bin" /bin/sh -c "cd '$venv' && python -P -c 'import tolvern_fast._native as m; assert \"site-packages\" in m.__file__, m.__file__' && python -P -m pytest '$repo/tests' -q -p no:cacheprovider"
}

run_dist() {
  ensure_zig
  local dist_out="$repo/build/dist/next" arch version
  rm -rf "$dist_out"
  make_sdist "$dist_out"
  for arch in "${dist_arches[@]}"; do
    local sysroot=/
    [ "$arch" = x86_64 ] || { ensure_foreign_root "$arch"; sysroot=$foreign_root; }
    for version in "${dist_versions[@]}"; do build_wheel "$version" "$arch" "$sysroot" release; done
  done
  for version in "${dist_versions[@]}"; do
    test_installed_wheel "$version" "$(dist_wheel "$version" x86_64)" "$(wheel_work "$version" x86_64)/venv"
  done
  replace_dist "$dist_out"
  say "dist: $(cd "$repo/dist" && ls | tr '\n' ' ')"
}

# The finished run's directory becomes dist/; the previous dist/ is set aside until then.
replace_dist() {  # dir
  local previous="$repo/build/dist/previous"
  rm -rf "$previous"
  [ ! -e "$repo/dist" ] || mv "$repo/dist" "$previous"
  mv "$1" "$repo/dist"
  rm -rf "$previous"
}

# ./dev bench --wheel: the cp314 x86-64 wheel of dist/, installed alone, against the
# everyday build, both loaded into one process and timed side by side, row by row.
bench_wheel() {
  local python=python3.14 wheel venv="$repo/build/dist/bench-venv"
  wheel=$(dist_wheel 3.14 x86_64)
  [ -n "$wheel" ] || die "no cp314 x86-64 wheel in dist/: run ./dev dist first"
  build
  install_wheel_alone 3.14 "$wheel" "$venv"
  "$runner" env -u PYTHONPATH "$venv/bin/python" -P "$repo/tools/dist/bench_wheel.py" "$@"
}
