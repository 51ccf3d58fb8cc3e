# Toolchain for the release wheels: Zig's clang with its own libc++ (linked
# statically) and its own headers of an old glibc, so that the module needs
# nothing newer than the manylinux baseline of the target.
#
#   TOLVERN_ZIG          the zig executable
#   TOLVERN_ZIG_TARGET   a Zig target with its glibc version, e.g. x86_64-linux-gnu.2.17
#   TOLVERN_PYCONFIG_DIR a directory holding only <multiarch>/python3.X, the target
#                        interpreter's pyconfig.h (Debian's pyconfig.h includes it by that
#                        path); a directory of the build machine's own headers would bring
#                        its newer glibc with it
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVERN_ZIG TOLVERN_ZIG_TARGET TOLVERN_PYCONFIG_DIR)
foreach(setting IN LISTS CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)
  if(NOT ${setting})
    message(FATAL_ERROR "the Zig toolchain needs ${setting}")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${TOLVERN_ZIG_TARGET}")

set(CMAKE_CXX_COMPILER "${TOLVERN_ZIG}" c++)
set(CMAKE_CXX_COMPILER_TARGET "${TOLVERN_ZIG_TARGET}")
# LLVM's binary tools know every target; the root's binutils know only x86-64.
set(CMAKE_AR llvm-ar-21 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-21 CACHE FILEPATH "")
set(CMAKE_STRIP llvm-strip-21 CACHE FILEPATH "")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${TOLVERN_PYCONFIG_DIR}")
# Zig's compiler keeps frame pointers at every optimisation level, GCC (the
# everyday build's) leaves them out from -O1 on: kept, they cost the reads of
# a few instructions 5% to 10% of their time (a register and a longer
# prologue in every call).
set(CMAKE_CXX_FLAGS_INIT "-fomit-frame-pointer")
