# Writes OUTPUT, a header defining TOLVERN_BUILD_ID: a hash of every source
# file under SOURCE_DIR and of TOOLCHAIN (the compiler, its version and
# target, and the flags). The extension modules of one build share it, and
# key their per-interpreter classes by it, so that another build of the
# package loaded into the same process (the wheel, built by another compiler
# with another standard library, beside the everyday build, say) never takes
# a class of theirs, whose objects its code may lay out otherwise.
# FIXED_ID, when given, stands in for the hash: mutation testing builds one
# tree many ways and compares what each build makes.
if(FIXED_ID)
  set(id "${FIXED_ID}")
else()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.map")
  list(SORT sources)
  set(hashes "")
  foreach(source IN LISTS sources)
    file(SHA256 "${SOURCE_DIR}/${source}" hash)
    string(APPEND hashes "${source} ${hash}\n")
  endforeach()
  string(APPEND hashes "toolchain ${TOOLCHAIN}\n")
  string(SHA256 id "${hashes}")
  string(SUBSTRING "${id}" 0 16 id)
endif()
file(WRITE "${OUTPUT}.new" "// Made by the build (tools/cmake/build_id.cmake): a hash of the sources and toolchain, or the identity given.\n#pragma once\n#define TOLVERN_BUILD_ID \"${id}\"\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
