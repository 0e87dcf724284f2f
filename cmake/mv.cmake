# Precompiled headers, each built once and reused by every target of its kind: the standard library, {fmt}
# and nlohmann-json for the libraries, the same plus GoogleTest and GoogleMock for the test programs, and
# the library set plus Asio for the targets that include Asio. Reuse needs the same compile options, which
# mv-build-options gives every target. MV_PCH=OFF builds without them (to check that each file includes
# what it uses).
set(_mv_pch_common
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

function(_mv_pch_holder name)
  set(_src "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
  file(CONFIGURE OUTPUT "${_src}" CONTENT "// Holds the precompiled header ${name}.\n")
  add_library(${name} STATIC EXCLUDE_FROM_ALL "${_src}")
  target_link_libraries(${name} PRIVATE mv-build-options ${ARGN})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()

if(MV_PCH)
  _mv_pch_holder(mv-pch-lib fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(mv-pch-lib PRIVATE ${_mv_pch_common})
  _mv_pch_holder(mv-pch-asio fmt::fmt nlohmann_json::nlohmann_json mv-asio)
  target_precompile_headers(mv-pch-asio PRIVATE ${_mv_pch_common} <asio.hpp>)
  _mv_pch_holder(mv-pch-test fmt::fmt nlohmann_json::nlohmann_json GTest::gmock GTest::gtest)
  target_precompile_headers(mv-pch-test PRIVATE ${_mv_pch_common} <gmock/gmock.h> <gtest/gtest.h>)
endif()

# Gives a target the precompiled header of its kind: lib, asio or test.
function(mv_use_pch target kind)
  if(MV_PCH)
    target_precompile_headers(${target} REUSE_FROM mv-pch-${kind})
  endif()
endfunction()

# A unity build compiles a target's sources in batches, so that the templates they share ({fmt},
# nlohmann-json, GoogleTest) are instantiated once per batch instead of once per file. Only for targets
# named in the top CMakeLists.txt: files that give file-local helpers the same name cannot share a batch.
function(mv_use_unity)
  if(MV_UNITY)
    foreach(target ${ARGN})
      if(TARGET ${target})
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      endif()
    endforeach()
  endif()
endfunction()

# One static library per folder: sources under src/ (recursively), public headers under include/.
function(mv_library name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  # Each system's own implementations sit in src/<system>/ behind the same headers.
  if(WIN32)
    list(FILTER _srcs EXCLUDE REGEX "/src/linux/")
  else()
    list(FILTER _srcs EXCLUDE REGEX "/src/windows/")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC mv-build-options)
  mv_use_pch(${name} lib)
endfunction()

# Every tests/*.cpp of a library goes into one GoogleTest executable whose tests ctest registers as
# "<library>.<Suite>.<Name>", so that `ctest -R '^<library>\.'` runs one library's tests. Listing the tests
# happens when ctest starts them; a sanitizer build on a loaded machine can take longer than the 5 s CMake
# gives that by default, hence DISCOVERY_TIMEOUT (here and at every gtest_discover_tests).
# Tests for one system only sit in tests/linux/ or tests/windows/.
#
# A cross-built test program runs under an emulator (wine), whose start costs more than most tests: ctest
# then runs each program once, as one test "<library>" that runs all of its cases.
function(mv_tests name)
  if(WIN32 AND NOT name IN_LIST MV_WINDOWS_TESTED)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(WIN32)
    file(GLOB _system_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*.cpp")
  else()
    file(GLOB _system_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/linux/*.cpp")
  endif()
  list(APPEND _tests ${_system_tests})
  if(NOT _tests)
    return()
  endif()
  add_executable(${name}-tests ${_tests})
  set_target_properties(${name}-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name}-tests PRIVATE ${name} ${ARGN} GTest::gmock GTest::gtest_main)
  mv_use_pch(${name}-tests test)
  mv_register_tests(${name}-tests "${name}")
endfunction()

function(mv_register_tests target prefix)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME "${prefix}" COMMAND ${target} --gtest_brief=1)
    set_tests_properties("${prefix}" PROPERTIES ENVIRONMENT "MV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  else()
    gtest_discover_tests(${target}
      TEST_PREFIX "${prefix}."
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "MV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# One release-key library (see mv-release/CMakeLists.txt): the shared source, the version it reports, and
# the folder that holds its generated mv/release/release_key_bytes.hpp.
function(mv_release_key name version key_include_dir)
  add_library(${name} STATIC "${CMAKE_SOURCE_DIR}/mv-release/key/release_key.cpp")
  target_include_directories(${name} PRIVATE "${key_include_dir}" "${CMAKE_SOURCE_DIR}/mv-release/include")
  target_compile_definitions(${name} PRIVATE MV_LAUNCHER_VERSION_TEXT="${version}")
  target_link_libraries(${name} PRIVATE mv-build-options)
  set_target_properties(${name} PROPERTIES MV_VERSION "${version}")
endfunction()
