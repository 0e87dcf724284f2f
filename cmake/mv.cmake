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
