# The targeted rustc: its version, the crate metadata and declaration-table
# digits that it gives the stub crate rust/lib.rs, and the bridge dialect that it
# speaks. Everything is measured at configure time, in throwaway compiles inside
# the build directory, and re-measured when the compiler changes.
#
# Cache variables:
#   ZARN_RUSTC            the compiler: a path, or a command with arguments
#                         ("rustc +nightly"); default `rustc` on PATH
#   ZARN_BRIDGE_DIALECT   auto (probe the compiler), flat or grouped (forced)
# Results (normal variables, for rust/CMakeLists.txt):
#   ZARN_RUSTC_VERSION_LINE  first line of `rustc --version`
#   ZARN_RUSTC_RELEASE       release, e.g. 1.95.0 or 1.97.0-nightly
#   ZARN_DECLS_DIGITS        hex digits of the declaration-table symbol
#   ZARN_METADATA_BIN        the stub's .rustc section contents
#   ZARN_RUSTC_SECTION_FLAGS assembler flags of the stub's .rustc section
#   ZARN_BRIDGE_DIALECT_USED flat or grouped
# The dialect reaches every target as ZARN_BRIDGE_DIALECT_FLAT=1 or
# ZARN_BRIDGE_DIALECT_GROUPED=1.

set(ZARN_RUSTC "rustc" CACHE STRING "rustc to build the plug-in for (path, or command with arguments)")
set(ZARN_BRIDGE_DIALECT "auto" CACHE STRING "Bridge dialect: auto (probe rustc), flat or grouped")
set_property(CACHE ZARN_BRIDGE_DIALECT PROPERTY STRINGS auto flat grouped)
if(NOT ZARN_BRIDGE_DIALECT MATCHES "^(auto|flat|grouped)$")
  message(FATAL_ERROR "ZARN_BRIDGE_DIALECT must be auto, flat or grouped, not '${ZARN_BRIDGE_DIALECT}'")
endif()

function(zarn_apply_dialect dialect)
  if(dialect STREQUAL "flat")
    add_compile_definitions(ZARN_BRIDGE_DIALECT_FLAT=1)
  elseif(dialect STREQUAL "grouped")
    add_compile_definitions(ZARN_BRIDGE_DIALECT_GROUPED=1)
  endif()
endfunction()

# Without the plug-in there is no compiler to ask; only a forced dialect applies.
if(NOT ZARN_PLUGIN)
  zarn_apply_dialect("${ZARN_BRIDGE_DIALECT}")
  return()
endif()

# A path with blanks is one program; anything else may carry arguments.
if(EXISTS "${ZARN_RUSTC}")
  set(zarn_rustc_cmd "${ZARN_RUSTC}")
else()
  separate_arguments(zarn_rustc_cmd UNIX_COMMAND "${ZARN_RUSTC}")
endif()

execute_process(COMMAND ${zarn_rustc_cmd} -vV
  RESULT_VARIABLE zarn_rc OUTPUT_VARIABLE zarn_vv ERROR_VARIABLE zarn_err)
if(NOT zarn_rc EQUAL 0)
  message(FATAL_ERROR "Cannot run the rustc given as ZARN_RUSTC='${ZARN_RUSTC}': ${zarn_rc}\n${zarn_err}")
endif()
string(REGEX MATCH "^[^\n]*" ZARN_RUSTC_VERSION_LINE "${zarn_vv}")
string(REGEX MATCH "\nrelease: ([^\n]+)" zarn_m "${zarn_vv}")
set(ZARN_RUSTC_RELEASE "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nhost: ([^\n]+)" zarn_m "${zarn_vv}")
set(zarn_rustc_host "${CMAKE_MATCH_1}")
if(NOT ZARN_RUSTC_VERSION_LINE MATCHES "^rustc 1\\.[0-9]+\\.[0-9]+" OR ZARN_RUSTC_RELEASE STREQUAL "")
  message(FATAL_ERROR "Unsupported compiler '${ZARN_RUSTC}': '${ZARN_RUSTC_VERSION_LINE}' is not a rustc 1.x")
endif()
if(NOT zarn_rustc_host STREQUAL "x86_64-unknown-linux-gnu")
  message(FATAL_ERROR "Unsupported compiler ${ZARN_RUSTC_VERSION_LINE}: host '${zarn_rustc_host}', "
    "the plug-in is built for x86_64-unknown-linux-gnu only")
endif()

# Re-run the configure step when the compiler's driver library changes (a
# toolchain update behind the same rustup proxy), or the stub or probe change.
execute_process(COMMAND ${zarn_rustc_cmd} --print sysroot
  RESULT_VARIABLE zarn_rc OUTPUT_VARIABLE zarn_sysroot OUTPUT_STRIP_TRAILING_WHITESPACE)
if(zarn_rc EQUAL 0)
  file(GLOB zarn_driver "${zarn_sysroot}/lib/librustc_driver-*.so")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zarn_driver})
endif()
set(zarn_inputs
  ${CMAKE_CURRENT_LIST_DIR}/../rust/lib.rs
  ${CMAKE_CURRENT_LIST_DIR}/probe/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../host/bridge/buffer.hpp
  ${CMAKE_CURRENT_LIST_DIR}/../host/entry/declaration.hpp
  ${CMAKE_CURRENT_LIST_DIR}/probe/probe_crate.rs
  ${CMAKE_CURRENT_LIST_DIR}/metadata.s.in
  ${CMAKE_CURRENT_LIST_DIR}/exports.map.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zarn_inputs})

set(zarn_dir "${CMAKE_BINARY_DIR}/rustc")
file(MAKE_DIRECTORY "${zarn_dir}")
file(WRITE "${CMAKE_BINARY_DIR}/rustc-version.txt" "${zarn_vv}")

# Measurements are kept while compiler, inputs and forced dialect stay the same.
set(zarn_key "${zarn_vv}${ZARN_BRIDGE_DIALECT}\n${CMAKE_CXX_COMPILER}\n")
foreach(f ${zarn_inputs})
  file(SHA256 "${f}" zarn_h)
  string(APPEND zarn_key "${zarn_h}\n")
endforeach()
string(SHA256 zarn_key "${zarn_key}")
set(zarn_key_file "${zarn_dir}/measured.cmake")
if(EXISTS "${zarn_key_file}")
  include("${zarn_key_file}")
endif()
if(DEFINED ZARN_MEASURED_KEY AND ZARN_MEASURED_KEY STREQUAL zarn_key
   AND EXISTS "${ZARN_METADATA_BIN}")
  message(STATUS "rustc: ${ZARN_RUSTC_VERSION_LINE}, digits ${ZARN_DECLS_DIGITS}, "
    "${ZARN_BRIDGE_DIALECT_USED} dialect (measured before)")
  zarn_apply_dialect("${ZARN_BRIDGE_DIALECT_USED}")
  return()
endif()

# 1. The stub crate, compiled by the targeted rustc.
find_program(ZARN_OBJCOPY NAMES objcopy REQUIRED)
find_program(ZARN_NM NAMES nm REQUIRED)
find_program(ZARN_READELF NAMES readelf REQUIRED)
set(zarn_stub "${zarn_dir}/stub/libzarn_derive.so")
file(REMOVE_RECURSE "${zarn_dir}/stub")
file(MAKE_DIRECTORY "${zarn_dir}/stub")
execute_process(
  COMMAND ${zarn_rustc_cmd} --crate-type proc-macro --crate-name zarn_derive --edition 2021
          "${CMAKE_CURRENT_LIST_DIR}/../rust/lib.rs" -o "${zarn_stub}"
  WORKING_DIRECTORY "${zarn_dir}/stub"
  RESULT_VARIABLE zarn_rc OUTPUT_VARIABLE zarn_out ERROR_VARIABLE zarn_err)
if(NOT zarn_rc EQUAL 0)
  message(FATAL_ERROR "${ZARN_RUSTC_VERSION_LINE} failed to compile the stub crate rust/lib.rs:\n${zarn_err}")
endif()

set(ZARN_METADATA_BIN "${zarn_dir}/meta.bin")
execute_process(COMMAND ${ZARN_OBJCOPY} --dump-section .rustc=${ZARN_METADATA_BIN} "${zarn_stub}" /dev/null
  RESULT_VARIABLE zarn_rc ERROR_VARIABLE zarn_err)
if(NOT zarn_rc EQUAL 0 OR NOT EXISTS "${ZARN_METADATA_BIN}")
  message(FATAL_ERROR "No .rustc section in the stub compiled by ${ZARN_RUSTC_VERSION_LINE}: ${zarn_err}")
endif()

execute_process(COMMAND ${ZARN_NM} -D --defined-only "${zarn_stub}"
  RESULT_VARIABLE zarn_rc OUTPUT_VARIABLE zarn_syms)
# The digits are a hash printed without leading zeros: 16 of them or fewer.
string(REGEX MATCH "__rustc_proc_macro_decls_([0-9a-f]+)__" zarn_m "${zarn_syms}")
set(ZARN_DECLS_DIGITS "${CMAKE_MATCH_1}")
if(ZARN_DECLS_DIGITS STREQUAL "" OR NOT zarn_syms MATCHES "rust_metadata_zarn_derive_${ZARN_DECLS_DIGITS}[\r\n]")
  message(FATAL_ERROR "The stub compiled by ${ZARN_RUSTC_VERSION_LINE} exports no declaration table "
    "and metadata symbol with matching digits:\n${zarn_syms}")
endif()

# The section flags, as readelf lists them in the Flg column (none for a section
# that is not loaded).
execute_process(COMMAND ${ZARN_READELF} -S -W "${zarn_stub}" OUTPUT_VARIABLE zarn_sections)
string(REGEX MATCH "\\] \\.rustc +PROGBITS +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ ([A-Za-z]*) " zarn_m "${zarn_sections}")
if(zarn_m STREQUAL "")
  message(FATAL_ERROR "Cannot read the .rustc section header of the stub:\n${zarn_sections}")
endif()
set(ZARN_RUSTC_SECTION_FLAGS "")
foreach(flag W A X)
  if(CMAKE_MATCH_1 MATCHES "${flag}")
    string(TOLOWER "${flag}" flag)
    string(APPEND ZARN_RUSTC_SECTION_FLAGS "${flag}")
  endif()
endforeach()

# 2. The bridge dialect.
if(ZARN_BRIDGE_DIALECT STREQUAL "auto")
  set(zarn_probe_dir "${zarn_dir}/probe")
  file(REMOVE_RECURSE "${zarn_probe_dir}")
  file(MAKE_DIRECTORY "${zarn_probe_dir}/lib" "${zarn_probe_dir}/out")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/metadata.s.in" "${zarn_probe_dir}/metadata.s" @ONLY)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/exports.map.in" "${zarn_probe_dir}/exports.map" @ONLY)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -O1 -fPIC -shared -fvisibility=hidden
            -static-libstdc++ -static-libgcc -DZARN_DECLS_DIGITS=${ZARN_DECLS_DIGITS}
            -I${CMAKE_CURRENT_LIST_DIR}/..
            "${CMAKE_CURRENT_LIST_DIR}/probe/probe.cpp" "${zarn_probe_dir}/metadata.s"
            -Wl,--version-script=${zarn_probe_dir}/exports.map
            -o "${zarn_probe_dir}/lib/libzarn_derive.so"
    RESULT_VARIABLE zarn_rc OUTPUT_VARIABLE zarn_out ERROR_VARIABLE zarn_err)
  if(NOT zarn_rc EQUAL 0)
    message(FATAL_ERROR "Cannot build the bridge dialect probe:\n${zarn_out}${zarn_err}")
  endif()
  set(ZARN_BRIDGE_DIALECT_USED "")
  set(zarn_probe_log "")
  foreach(dialect flat grouped)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ZARN_PROBE_DIALECT=${dialect} RUSTC_ICE=0 RUST_BACKTRACE=0
              ${zarn_rustc_cmd} --edition 2021 --crate-type lib --emit metadata
              --extern zarn_derive=${zarn_probe_dir}/lib/libzarn_derive.so
              "${CMAKE_CURRENT_LIST_DIR}/probe/probe_crate.rs" --out-dir "${zarn_probe_dir}/out"
      WORKING_DIRECTORY "${zarn_probe_dir}/out"
      RESULT_VARIABLE zarn_rc OUTPUT_VARIABLE zarn_out ERROR_VARIABLE zarn_err)
    string(APPEND zarn_probe_log "--- ${dialect} (exit ${zarn_rc}):\n${zarn_out}${zarn_err}\n")
    if(zarn_err MATCHES "message: zarn-dialect-probe: ${dialect} ok")
      set(ZARN_BRIDGE_DIALECT_USED "${dialect}")
      break()
    endif()
  endforeach()
  file(WRITE "${zarn_probe_dir}/probe.log" "${zarn_probe_log}")
  if(ZARN_BRIDGE_DIALECT_USED STREQUAL "")
    message(FATAL_ERROR "${ZARN_RUSTC_VERSION_LINE} speaks neither bridge dialect (flat nor grouped); "
      "the plug-in cannot serve it. Probe log: ${zarn_probe_dir}/probe.log\n${zarn_probe_log}")
  endif()
else()
  set(ZARN_BRIDGE_DIALECT_USED "${ZARN_BRIDGE_DIALECT}")
endif()

file(WRITE "${zarn_key_file}"
  "set(ZARN_MEASURED_KEY \"${zarn_key}\")\n"
  "set(ZARN_DECLS_DIGITS \"${ZARN_DECLS_DIGITS}\")\n"
  "set(ZARN_METADATA_BIN \"${ZARN_METADATA_BIN}\")\n"
  "set(ZARN_RUSTC_SECTION_FLAGS \"${ZARN_RUSTC_SECTION_FLAGS}\")\n"
  "set(ZARN_BRIDGE_DIALECT_USED \"${ZARN_BRIDGE_DIALECT_USED}\")\n")
message(STATUS "rustc: ${ZARN_RUSTC_VERSION_LINE}, digits ${ZARN_DECLS_DIGITS}, "
  "${ZARN_BRIDGE_DIALECT_USED} dialect")
zarn_apply_dialect("${ZARN_BRIDGE_DIALECT_USED}")
