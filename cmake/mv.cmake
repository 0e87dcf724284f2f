# One static library per folder: sources under src/ (recursively), public headers under include/.
function(mv_library name)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(NOT WIN32)
    list(FILTER _srcs EXCLUDE REGEX "/src/windows/")
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(${name} PUBLIC mv-build-options)
endfunction()

# Every tests/*.cpp of a library goes into one GoogleTest executable whose tests ctest registers as
# "<library>.<Suite>.<Name>", so that `ctest -R '^<library>\.'` runs one library's tests.
function(mv_tests name)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT _tests)
    return()
  endif()
  add_executable(${name}-tests ${_tests})
  set_target_properties(${name}-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name}-tests PRIVATE ${name} ${ARGN} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}-tests
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "MV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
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
