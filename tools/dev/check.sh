# The deeper checks of ./dev check, one function a stage.

check_stages=(sanitizers debug packaging freethreaded native fuzz py315 dist cross)
# What the stages need beyond the interpreter (and its debug build).
check_tools=(clang++-21 python3.15 python3.15d "${cross_tools[@]}")

# The module exports its initialisation function and nothing else.
assert_only_init_exported() {  # module file
  local exported
  exported=$("$runner" nm -D --defined-only "$1" | awk '{ print $NF }')
  [ "$exported" = PyInit__native ] || die "${1#"$repo"/} exports more than PyInit__native:"$'\n'"$exported"
  say "exports: only PyInit__native in ${1#"$repo"/}"
}

# The test suite with the sanitized build, the runtime preloaded into the interpreter.
check_sanitizers() {
  build asan
  local runtime stage
  stage="$(build_dir asan)/stage"
  runtime=$("$runner" clang++-21 -print-file-name=libclang_rt.asan-x86_64.so)
  say "sanitizers: the test suite with AddressSanitizer (leak detection on) and UBSan"
  # -P keeps the source tree's own package (with the release build) off sys.path.
  "$runner" env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc PYTHONPATH="$stage:$repo" TOLVERN_SANITIZED=1 \
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
    LSAN_OPTIONS=suppressions="$repo/tools/lsan.supp":print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$python" -P -m pytest "$repo/tests" -q -p no:cacheprovider --capture=sys
}

check_debug() {
  build pydebug
  assert_only_init_exported "$(echo "$(build_dir pydebug)"/_native.*.so)"
  say "debug interpreter: the test suite with ${python}d"
  "$runner" "${python}d" -m pytest "$repo/tests" -q -p no:cacheprovider --capture=sys
  say "debug interpreter: reference-leak check of every callable and error path"
  "$runner" "${python}d" "$repo/tools/refleaks.py"
}

# ./dev's own arguments; the stubs against the built module; then the sdist, from what
# git tracks, and the wheel built from it offline, the wheel tested alone.
check_packaging() {
  check_dev_arguments
  build
  assert_only_init_exported "$(echo "$(build_dir)"/_native.*.so)"
  say "stubs: stubtest of the package tolvern_fast (and so of _native) against the built module"
  "$runner" "$python" -m mypy.stubtest tolvern_fast --concise
  say "stubs: mypy --strict on a star import of the package"
  "$runner" "$python" -m mypy --strict --no-incremental -c "$star_import_use"
  local dist="$repo/build/$env_name-$python-dist" file
  rm -rf "$dist"
  check_sdist "$dist"
  step "building the wheel from the sdist, offline (no network, no build isolation)" \
    "$runner" unshare --net --map-root-user "$python" -m pip wheel --no-build-isolation --no-deps --no-index \
    -w "$dist" "$(echo "$dist"/tolvern_fast-*.tar.gz)"
  step "installing the wheel into a fresh virtual environment" "$runner" sh -c \
    "$python -m venv --system-site-packages '$dist/venv' && '$dist/venv/bin/pip' install --no-index --no-deps '$dist'/*.whl"
  "$runner" "$python" -m zipfile -e "$(echo "$dist"/*.whl)" "$dist/unpacked"
  for file in __init__.py _native.pyi py.typed; do
    [ -f "$dist/unpacked/tolvern_fast/$file" ] || die "the wheel has no tolvern_fast/$file"
  done
  assert_only_init_exported "$(echo "$dist"/unpacked/tolvern_fast/_native.*.so)"
  say "packaging: the test suite against the installed wheel ($(cd "$dist" && ls ./*.whl))"
  "$runner" env -u PYTHONPATH sh -c "cd '$dist' && venv/bin/python -P -c 'import tolvern_fast._native as m; assert \"site-packages\" in m.__file__, m.__file__' && venv/bin/python -P -m pytest '$repo/tests' -q -p no:cacheprovider"
}

# The sdist holds only what git tracks: an untracked file at the top and one among the
# sources stay out of it, and every member but the generated PKG-INFO is a tracked file.
check_sdist() {  # out-dir
  local probes=("$repo/untracked-probe.bin" "$repo/src/core/untracked_probe.cpp") sdist members unexpected
  touch "${probes[@]}"
  # shellcheck disable=SC2064  # the paths are fixed now
  trap "rm -f ${probes[*]}" EXIT
  make_sdist "$1"
  rm -f "${probes[@]}"
  trap - EXIT
  sdist=$(echo "$1"/tolvern_fast-*.tar.gz)
  members=$(tar -tzf "$sdist" | sed -n 's|^[^/]*/\(.*[^/]\)$|\1|p' | LC_ALL=C sort)
  unexpected=$(LC_ALL=C comm -23 <(echo "$members") <({ git -C "$repo" ls-files; echo PKG-INFO; } | LC_ALL=C sort))
  [ -z "$unexpected" ] || die "the sdist ${sdist##*/} holds files that git does not track:"$'\n'"$unexpected"
  say "sdist: ${sdist##*/}, $(wc -l <<<"$members") files, $(($(stat -c %s "$sdist") / 1024)) KiB, every one tracked by git"
}

expect_dev_exit() {  # tree status ARGS...: that tree's ./dev ARGS exits with the status
  local tree=$1 want=$2 status=0; shift 2
  "$tree/dev" "$@" >"$tree.out" 2>"$tree.err" || status=$?
  [ "$status" = "$want" ] || die "./dev $* exited $status, not $want:"$'\n'"$(cat "$tree.out" "$tree.err")"
}

# Every command's --help and an unknown argument, run by a copy of the tree with a dist/ of
# its own: the help exits 0 and the refusal 2 with the usage on stderr, and neither sets up,
# builds or deletes anything there. (./dev test hands its arguments to pytest, which checks
# them itself, so it is asked only for its help.)
check_dev_arguments() {
  local copy="$repo/build/dev-arguments" cmd
  copy_tracked_files "$copy"
  mkdir "$copy/dist"
  echo "a previous release" >"$copy/dist/kept"
  for cmd in test run bench check fuzz dist cross mutate shell; do
    expect_dev_exit "$copy" 0 "$cmd" --help
    grep -q "^  ./dev $cmd" "$copy.out" || die "./dev $cmd --help does not print its usage"
    [ "$cmd" = test ] && continue
    expect_dev_exit "$copy" 2 "$cmd" --no-such-option
    grep -q "usage\|^  ./dev $cmd" "$copy.err" || die "./dev $cmd --no-such-option does not print its usage on stderr"
  done
  local refused
  for refused in "" no-such-command "dist extra" "check packaging no-such-stage" "fuzz wildcard 1x" \
    "bench --core --quick" "bench --workload no-such-workload" "bench --wheel --reps many" "mutate --jobs"; do
    # shellcheck disable=SC2086  # each is a list of words
    expect_dev_exit "$copy" 2 $refused
  done
  expect_dev_exit "$copy" 0 --help
  [ ! -e "$copy/build" ] || die "./dev built something in $copy/build for --help or a refused argument"
  [ "$(ls -A "$copy/dist")" = kept ] || die "./dev changed $copy/dist for --help or a refused argument"
  [ -z "$(compgen -G "$copy/tolvern_fast/*.so")" ] || die "./dev built the module for --help or a refused argument"
  say "./dev: every command's --help, and its refusal of an unknown argument, did nothing"
}

# Compiled as for a free-threaded interpreter (there is none to run it): the
# critical sections must be real calls there, and the exports stay one.
check_freethreaded() {
  build freethreaded
  local module
  module=$(echo "$(build_dir freethreaded)"/_native.*.so)
  case "$("$runner" nm -D --undefined-only "$module")" in *PyCriticalSection_Begin*) ;; *)
    die "the free-threaded build has no critical sections: was Py_GIL_DISABLED seen?" ;;
  esac
  assert_only_init_exported "$module"
  say "free-threaded: the module compiles with Py_GIL_DISABLED (compile only; no such interpreter here)"
}

# What a user's code does with the package, checked by mypy: every name of the star
# import must be known and typed.
star_import_use='from tolvern_fast import *
reader: FastBinaryReader = FastBinaryReader(b"\x01\x00", name_table=["a"])
value: int = reader.read_uint16()
found: list[int] = find_all_patterns(b"ab", b"b")
any_found: bool = contains_any_pattern(b"ab", [b"b"])
pair: tuple[int, int] = read_name_id_at(b"\x00" * 8, 0)
ids: list[tuple[int, int]] = batch_extract_class_ids([b"\x00" * 8])
kept: list[int] = filter_objects_by_patterns([b"ab"], [b"b"])
plain: bytes = wildcard_decompress(b"")'

# The other interpreter the wheels are made for: its suite, and the reference-leak
# check under its debug build.
check_py315() {
  local python=python3.15
  build
  say "CPython 3.15: the test suite"
  "$runner" "$python" -m pytest "$repo/tests" -q -p no:cacheprovider
  build pydebug
  say "CPython 3.15: reference-leak check under ${python}d"
  "$runner" "${python}d" "$repo/tools/refleaks.py"
}

# After the dist stage of the same run, the cross stage tests the aarch64 wheels it made.
check_dist() { run_dist; dist_wheels=reuse; }
check_cross() { run_cross "${dist_wheels:-}"; }

check_native() {
  build fuzz
  say "core: the native tests of the C++ core with AddressSanitizer and UBSan (Clang)"
  run_native_tests fuzz
  build gcc-sanitized
  say "core: the native tests of the C++ core with AddressSanitizer and UBSan (GCC)"
  run_native_tests gcc-sanitized
}

fuzz_targets=(wildcard search reader)

run_fuzz() {  # target seconds
  local target=$1 seconds=$2 work
  work=$(build_dir fuzz)
  mkdir -p "$work/corpus/$target" "$work/artifacts"
  say "fuzzing $target for ${seconds}s (seed corpus fuzz/corpus/$target; crashes go to build/${work##*/}/artifacts)"
  "$runner" "$work/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$target-" "$work/corpus/$target" "$repo/fuzz/corpus/$target"
}

check_fuzz() {
  build fuzz
  local target
  for target in "${fuzz_targets[@]}"; do run_fuzz "$target" "${TOLVERN_FUZZ_SECONDS:-20}"; done
}

run_checks() {  # [STAGE...]
  local stages=("$@") stage
  [ ${#stages[@]} -gt 0 ] || stages=("${check_stages[@]}")
  for stage in "${stages[@]}"; do "check_$stage"; done
  say "checks passed: ${stages[*]}"
}
