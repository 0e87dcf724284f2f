# The launcher's command layer and its saved server list, as libraries of their own so that tests drive
# them without windows.
file(GLOB_RECURSE _mv_servers_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/servers/*.cpp")
add_library(mv-launcher-servers STATIC ${_mv_servers_srcs})
target_include_directories(mv-launcher-servers PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
target_link_libraries(mv-launcher-servers PUBLIC mv-common mv-build-options)

file(GLOB_RECURSE _mv_commands_srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/commands/*.cpp")
add_library(mv-launcher-commands STATIC ${_mv_commands_srcs})
target_include_directories(mv-launcher-commands PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
target_link_libraries(mv-launcher-commands PUBLIC mv-launcher-core mv-launcher-servers mv-webview mv-release)

file(GLOB _mv_commands_tests CONFIGURE_DEPENDS
  "${CMAKE_CURRENT_SOURCE_DIR}/tests/commands/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tests/servers/*.cpp")
add_executable(mv-launcher-commands-tests ${_mv_commands_tests})
set_target_properties(mv-launcher-commands-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
target_link_libraries(mv-launcher-commands-tests PRIVATE mv-launcher-commands GTest::gmock GTest::gtest_main)
gtest_discover_tests(mv-launcher-commands-tests
  TEST_PREFIX "mv-launcher."
  DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "MV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
