# Measuring a targeted rustc: its version, the crate metadata and
# declaration-table digits that it gives the stub crate stub/lib.rs, and the
# bridge dialect that it speaks. Everything is measured at configure time, in
# throwaway compiles inside the build directory, and re-measured when the
# compiler or the inputs change.
#
# zarn_measure_rustc(<compiler> <forced dialect> <work dir>)
#   compiler: a path, or a command with arguments ("rustc +nightly")
#   forced dialect: auto (probe the compiler), flat or grouped
# sets, in the caller's scope:
#   ZARN_RUSTC_VERSION_LINE  first line of `rustc --version`
#   ZARN_RUSTC_RELEASE       release, e.g. 1.95.0 or 1.97.0-nightly
#   ZARN_DECLS_DIGITS        hex digits of the declaration-table symbol
#   ZARN_METADATA_BIN        the stub's .rustc section contents
#   ZARN_RUSTC_SECTION_FLAGS assembler flags of the stub's .rustc section
#   ZARN_BRIDGE_DIALECT_USED flat or grouped
# zarn_rustc_release(<compiler>) sets ZARN_RUSTC_VV (`rustc -vV`),
# ZARN_RUSTC_VERSION_LINE and ZARN_RUSTC_RELEASE alone, and refuses a
# compiler that is no rustc 1.x for x86_64 Linux.

set(ZARN_PLUGIN_DIR "${CMAKE_CURRENT_LIST_DIR}")
find_program(ZARN_OBJCOPY NAMES objcopy REQUIRED)
find_program(ZARN_NM NAMES nm REQUIRED)
find_program(ZARN_READELF NAMES readelf REQUIRED)

# A path with blanks is one program; anything else may carry arguments.
macro(zarn_rustc_command compiler out)
  if(EXISTS "${compiler}")
    set(${out} "${compiler}")
  else()
    separate_arguments(${out} UNIX_COMMAND "${compiler}")
  endif()
endmacro()

function(zarn_rustc_release compiler)
  zarn_rustc_command("${compiler}" cmd)
  execute_process(COMMAND ${cmd} -vV RESULT_VARIABLE rc OUTPUT_VARIABLE vv ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot run the rustc given in ZARN_RUSTC, '${compiler}': ${rc}\n${err}")
  endif()
  string(REGEX MATCH "^[^\n]*" line "${vv}")
  string(REGEX MATCH "\nrelease: ([^\n]+)" m "${vv}")
  set(release "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\nhost: ([^\n]+)" m "${vv}")
  set(host "${CMAKE_MATCH_1}")
  if(NOT line MATCHES "^rustc 1\\.[0-9]+\\.[0-9]+" OR release STREQUAL "")
    message(FATAL_ERROR "Unsupported compiler '${compiler}': '${line}' is not a rustc 1.x")
  endif()
  if(NOT host STREQUAL "x86_64-unknown-linux-gnu")
    message(FATAL_ERROR "Unsupported compiler ${line}: host '${host}', "
      "the plug-in is built for x86_64-unknown-linux-gnu only")
  endif()
  set(ZARN_RUSTC_VV "${vv}" PARENT_SCOPE)
  set(ZARN_RUSTC_VERSION_LINE "${line}" PARENT_SCOPE)
  set(ZARN_RUSTC_RELEASE "${release}" PARENT_SCOPE)
endfunction()

function(zarn_measure_rustc compiler forced dir)
  zarn_rustc_command("${compiler}" cmd)
  zarn_rustc_release("${compiler}")
  set(line "${ZARN_RUSTC_VERSION_LINE}")
  set(results ZARN_RUSTC_VERSION_LINE ZARN_RUSTC_RELEASE ZARN_DECLS_DIGITS ZARN_METADATA_BIN
    ZARN_RUSTC_SECTION_FLAGS ZARN_BRIDGE_DIALECT_USED)

  # Re-run the configure step when the compiler's driver library changes (a
  # toolchain update behind the same rustup proxy), or the stub or probe change.
  execute_process(COMMAND ${cmd} --print sysroot
    RESULT_VARIABLE rc OUTPUT_VARIABLE sysroot OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0)
    file(GLOB driver "${sysroot}/lib/librustc_driver-*.so")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${driver})
  endif()
  set(inputs
    ${ZARN_PLUGIN_DIR}/stub/lib.rs
    ${ZARN_PLUGIN_DIR}/probe/probe.cpp
    ${ZARN_PLUGIN_DIR}/probe/probe_crate.rs
    ${ZARN_PLUGIN_DIR}/declaration.hpp
    ${ZARN_PLUGIN_DIR}/../host/bridge/buffer.hpp
    ${ZARN_PLUGIN_DIR}/metadata.s.in
    ${ZARN_PLUGIN_DIR}/exports.map.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})

  file(MAKE_DIRECTORY "${dir}")
  # Measurements are kept while compiler, inputs and forced dialect stay the same.
  set(key "${ZARN_RUSTC_VV}${forced}\n${CMAKE_CXX_COMPILER}\n")
  foreach(f ${inputs})
    file(SHA256 "${f}" h)
    string(APPEND key "${h}\n")
  endforeach()
  string(SHA256 key "${key}")
  set(key_file "${dir}/measured.cmake")
  if(EXISTS "${key_file}")
    include("${key_file}")
  endif()
  if(DEFINED ZARN_MEASURED_KEY AND ZARN_MEASURED_KEY STREQUAL key AND EXISTS "${ZARN_METADATA_BIN}")
    message(STATUS "rustc: ${line}, digits ${ZARN_DECLS_DIGITS}, "
      "${ZARN_BRIDGE_DIALECT_USED} dialect (measured before)")
    foreach(v ${results})
      set(${v} "${${v}}" PARENT_SCOPE)
    endforeach()
    return()
  endif()

  # 1. The stub crate, compiled by the targeted rustc.
  set(stub "${dir}/stub/libzarn_derive.so")
  file(REMOVE_RECURSE "${dir}/stub")
  file(MAKE_DIRECTORY "${dir}/stub")
  execute_process(
    COMMAND ${cmd} --crate-type proc-macro --crate-name zarn_derive --edition 2021
            "${ZARN_PLUGIN_DIR}/stub/lib.rs" -o "${stub}"
    WORKING_DIRECTORY "${dir}/stub"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${line} failed to compile the stub crate plugin/stub/lib.rs:\n${err}")
  endif()

  set(ZARN_METADATA_BIN "${dir}/meta.bin")
  execute_process(COMMAND ${ZARN_OBJCOPY} --dump-section .rustc=${ZARN_METADATA_BIN} "${stub}" /dev/null
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${ZARN_METADATA_BIN}")
    message(FATAL_ERROR "No .rustc section in the stub compiled by ${line}: ${err}")
  endif()

  execute_process(COMMAND ${ZARN_NM} -D --defined-only "${stub}" RESULT_VARIABLE rc OUTPUT_VARIABLE syms)
  # The digits are a hash printed without leading zeros: 16 of them or fewer.
  string(REGEX MATCH "__rustc_proc_macro_decls_([0-9a-f]+)__" m "${syms}")
  set(ZARN_DECLS_DIGITS "${CMAKE_MATCH_1}")
  if(ZARN_DECLS_DIGITS STREQUAL "" OR NOT syms MATCHES "rust_metadata_zarn_derive_${ZARN_DECLS_DIGITS}[\r\n]")
    message(FATAL_ERROR "The stub compiled by ${line} exports no declaration table "
      "and metadata symbol with matching digits:\n${syms}")
  endif()

  # The section flags, as readelf lists them in the Flg column (none for a
  # section that is not loaded).
  execute_process(COMMAND ${ZARN_READELF} -S -W "${stub}" OUTPUT_VARIABLE sections)
  string(REGEX MATCH "\\] \\.rustc +PROGBITS +[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+ ([A-Za-z]*) " m "${sections}")
  if(m STREQUAL "")
    message(FATAL_ERROR "Cannot read the .rustc section header of the stub:\n${sections}")
  endif()
  set(ZARN_RUSTC_SECTION_FLAGS "")
  foreach(flag W A X)
    if(CMAKE_MATCH_1 MATCHES "${flag}")
      string(TOLOWER "${flag}" flag)
      string(APPEND ZARN_RUSTC_SECTION_FLAGS "${flag}")
    endif()
  endforeach()

  # 2. The bridge dialect: a throwaway plug-in sends one request in each
  # dialect until the compiler answers it.
  if(forced STREQUAL "auto")
    set(probe_dir "${dir}/probe")
    file(REMOVE_RECURSE "${probe_dir}")
    file(MAKE_DIRECTORY "${probe_dir}/lib" "${probe_dir}/out")
    configure_file("${ZARN_PLUGIN_DIR}/metadata.s.in" "${probe_dir}/metadata.s" @ONLY)
    configure_file("${ZARN_PLUGIN_DIR}/exports.map.in" "${probe_dir}/exports.map" @ONLY)
    execute_process(
      COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -O1 -fPIC -shared -fvisibility=hidden
              -static-libstdc++ -static-libgcc -DZARN_DECLS_DIGITS=${ZARN_DECLS_DIGITS}
              -I${ZARN_PLUGIN_DIR}/..
              "${ZARN_PLUGIN_DIR}/probe/probe.cpp" "${probe_dir}/metadata.s"
              -Wl,--version-script=${probe_dir}/exports.map
              -o "${probe_dir}/lib/libzarn_derive.so"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Cannot build the bridge dialect probe:\n${out}${err}")
    endif()
    set(ZARN_BRIDGE_DIALECT_USED "")
    set(log "")
    foreach(dialect flat grouped)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env ZARN_PROBE_DIALECT=${dialect} RUSTC_ICE=0 RUST_BACKTRACE=0
                ${cmd} --edition 2021 --crate-type lib --emit metadata
                --extern zarn_derive=${probe_dir}/lib/libzarn_derive.so
                "${ZARN_PLUGIN_DIR}/probe/probe_crate.rs" --out-dir "${probe_dir}/out"
        WORKING_DIRECTORY "${probe_dir}/out"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
      string(APPEND log "--- ${dialect} (exit ${rc}):\n${out}${err}\n")
      if(err MATCHES "message: zarn-dialect-probe: ${dialect} ok")
        set(ZARN_BRIDGE_DIALECT_USED "${dialect}")
        break()
      endif()
    endforeach()
    file(WRITE "${probe_dir}/probe.log" "${log}")
    if(ZARN_BRIDGE_DIALECT_USED STREQUAL "")
      message(FATAL_ERROR "${line} speaks neither bridge dialect (flat nor grouped); "
        "the plug-in cannot serve it. Probe log: ${probe_dir}/probe.log\n${log}")
    endif()
  else()
    set(ZARN_BRIDGE_DIALECT_USED "${forced}")
  endif()

  file(WRITE "${key_file}"
    "set(ZARN_MEASURED_KEY \"${key}\")\n"
    "set(ZARN_DECLS_DIGITS \"${ZARN_DECLS_DIGITS}\")\n"
    "set(ZARN_METADATA_BIN \"${ZARN_METADATA_BIN}\")\n"
    "set(ZARN_RUSTC_SECTION_FLAGS \"${ZARN_RUSTC_SECTION_FLAGS}\")\n"
    "set(ZARN_BRIDGE_DIALECT_USED \"${ZARN_BRIDGE_DIALECT_USED}\")\n")
  message(STATUS "rustc: ${line}, digits ${ZARN_DECLS_DIGITS}, ${ZARN_BRIDGE_DIALECT_USED} dialect")
  foreach(v ${results})
    set(${v} "${${v}}" PARENT_SCOPE)
  endforeach()
endfunction()
