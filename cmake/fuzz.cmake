# Compiler settings of the fuzz build. Every library is compiled with libFuzzer's edge counters and
# comparison tracing (-fsanitize=fuzzer-no-link) and with ASan + UBSan, so that the fuzzer is steered by
# the launcher's own branches and stops at the first memory fault or undefined behaviour.
#
# Why clang and not g++: GCC offers only -fsanitize-coverage=trace-pc, one call per basic block into a
# counter shim, and no table of edges; clang's inline 8-bit counters, comparison operands and the
# memcmp/strcmp hooks that ASan's interceptors pass on make the same fuzzer several times faster and
# let it solve magic values (PNG chunk names, JSON keys, tar headers) on its own.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "MV_FUZZ needs clang 16 or later (scripts/fuzz configures it with clang++-16)")
endif()

# With MV_SANITIZE the same tree is also the sanitizer tree (scripts/test): the sanitizers, -O1 and the
# instrumentation come from mv-build-options (see CMakeLists.txt), so the programs built without it (the
# demo game) stay plain, and the tests run on the same instrumented libraries as the fuzz targets.
if(NOT MV_SANITIZE)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# Statement expressions (our TRY) are a GNU extension that g++ takes silently.
add_compile_options(-Wno-gnu-statement-expression -Wno-gnu-zero-variadic-macro-arguments)

# libstdc++ 12 declares std::expected only where __cpp_concepts is 202002. Clang 16 implements what
# <expected> relies on (conditionally trivial special members) but still announces 201907; clang 19
# announces 202002 itself.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-U__cpp_concepts -D__cpp_concepts=202002L>"
                      "$<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>")
endif()
