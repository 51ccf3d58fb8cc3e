# Builds one variant of the extension for the chosen interpreter:
#   release  optimised, copied into the source package (as `build_ext --inplace` would),
#            with the core's native tests and benchmark
#   pydebug  for the debug interpreter (python3.14d), also in place (its own file suffix)
#   asan     clang with AddressSanitizer and UBSan, staged as a package under build/
#   fuzz     the libFuzzer targets and the native tests of the core, sanitized
#   gcc-sanitized  the native tests of the core alone, built by GCC (the compiler of
#            the everyday build and of most source installs) with its AddressSanitizer
#            and UBSan: GCC's intrinsics are not Clang's
#   freethreaded  compiled as for a free-threaded interpreter (Py_GIL_DISABLED),
#            never loaded: no such interpreter is at hand
# A build directory belongs to one variant and interpreter; when its options
# change (CI's -Werror, say) it is configured again.

build_dir() { echo "$repo/build/$env_name-$python-${1:-release}"; }

build() {
  local variant=${1:-release} dir args=() targets=() werror=OFF interpreter
  dir=$(build_dir "$variant")
  [ -n "${CI:-}" ] && werror=ON
  interpreter=$("$runner" sh -c "command -v $python")
  case "$variant" in
    release) args=(-DCMAKE_BUILD_TYPE=Release -DTOLVERN_NATIVE_TESTS=ON -DTOLVERN_EMBED_TEST=ON
                   -DTOLVERN_OUTPUT_DIR="$repo") ;;
    pydebug) interpreter=$("$runner" sh -c "command -v ${python}d") || die "no ${python}d here"
             args=(-DCMAKE_BUILD_TYPE=Debug -DTOLVERN_PY_DEBUG=ON -DTOLVERN_EMBED_TEST=ON -DTOLVERN_OUTPUT_DIR="$repo") ;;
    asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-21 -DTOLVERN_SANITIZE=ON
                -DTOLVERN_EMBED_TEST=ON -DTOLVERN_OUTPUT_DIR="$dir/stage") ;;
    freethreaded) args=(-DCMAKE_BUILD_TYPE=Release -DTOLVERN_GIL_DISABLED=ON) ;;
    fuzz) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-21 -DTOLVERN_SANITIZE=ON
                -DTOLVERN_FUZZ=ON) ;;
    gcc-sanitized) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DTOLVERN_SANITIZE=ON
                         -DTOLVERN_NATIVE_TESTS=ON)
                   targets=(--target "${native_tests[@]}") ;;
    *) die "unknown build variant $variant" ;;
  esac
  args+=(-DTOLVERN_WERROR="$werror" -DPython_EXECUTABLE="$interpreter")
  local options="${args[*]}"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.dev-options" 2>/dev/null)" != "$options" ]; then
    step "configuring the $variant build in build/${dir##*/}" \
      "$runner" cmake -S "$repo" -B "$dir" -G Ninja "${args[@]}"
    printf '%s' "$options" >"$dir/.dev-options"
  fi
  # An up-to-date build is quick and says nothing; a rebuild is announced. A dry
  # run always plans to check the sources' glob (the build id's) and to rerun CMake,
  # and can then say nothing more, so a build it cannot judge says afterwards
  # whether it compiled anything.
  local planned
  planned=$("$runner" cmake --build "$dir" "${targets[@]}" -- -n 2>/dev/null | grep '^\[' || true)
  if grep -v -e 'Re-checking globbed directories' -e 'Re-running CMake' <<<"$planned" | grep -q '^\['; then
    step "building the $variant variant" "$runner" cmake --build "$dir" "${targets[@]}"
  else
    QUIET=1 step "building the $variant variant" "$runner" cmake --build "$dir" "${targets[@]}"
    if grep -q -e 'Building CXX' -e 'Linking CXX' "$step_log"; then say "built the $variant variant (log: $step_log)"; fi
  fi
  if [ "$variant" = asan ]; then  # the staged package: the built module beside the package's own files
    cp "$repo"/tolvern_fast/*.py "$repo"/tolvern_fast/*.pyi "$repo"/tolvern_fast/py.typed "$dir/stage/tolvern_fast/"
  fi
}

# The program that embeds the interpreter and starts it three times, importing
# the module of the variant's build each time (PYTHONPATH finds it: the checkout,
# or the given folder). Extra arguments go first, for `env`.
run_embed_test() {  # [variant [PYTHONPATH [VAR=VALUE...]]]
  local variant=${1:-release} path=${2:-$repo} program
  program="$(build_dir "$variant")/embed_restarts"
  if [ ! -x "$program" ]; then
    say "warning: embed_restarts was not built (the interpreter has no embeddable libpython); not run"
    return 0
  fi
  "$runner" env PYTHONPATH="$path" "${@:3}" "$program"
}

# The core's native tests: table cases and random comparisons with plain references,
# then the same for buffers placed against inaccessible pages.
native_tests=(core_test core_bounds_test)
run_native_tests() {
  local variant=${1:-release} test
  for test in "${native_tests[@]}"; do "$runner" "$(build_dir "$variant")/$test"; done
}
