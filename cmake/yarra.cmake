# One settings target carries the language level, warnings and sanitizers.
add_library(yarra_settings INTERFACE)
target_compile_features(yarra_settings INTERFACE cxx_std_20)
# Quoted includes name a header by its path from the repository root.
target_include_directories(yarra_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(yarra_settings INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(yarra_settings INTERFACE SPDLOG_ACTIVE_LEVEL=SPDLOG_LEVEL_TRACE)
# RelWithDebInfo keeps line tables only: enough for backtraces and profiles
# (the package strips them anyway), and a fifth cheaper to compile than full
# debug information, whose tracking of variables through optimised code
# costs most.
target_compile_options(yarra_settings INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
if(YARRA_WERROR)
  target_compile_options(yarra_settings INTERFACE -Werror)
endif()
if(YARRA_SANITIZE)
  # Third-party code compiled here (fmt, spdlog) is marked YARRA_UNCHECKED:
  # the sanitizers would find no fault of ours in it, and double its compile.
  set(sanitize -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(yarra_settings INTERFACE "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:YARRA_UNCHECKED>>>:${sanitize}>")
  target_link_options(yarra_settings INTERFACE -fsanitize=address,undefined)
  # ASan's metadata gives each program about a million relative relocations:
  # packed, the loader applies them faster at every start of a test's child,
  # and dpkg-shlibdeps reads the package's programs in seconds, not a minute.
  target_link_options(yarra_settings INTERFACE -Wl,-z,pack-relative-relocs)
endif()
if(YARRA_LIBFUZZER)
  target_compile_options(yarra_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(YARRA_TSAN)
  # g++ warns that it cannot check the fences Asio uses.
  target_compile_options(yarra_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(yarra_settings INTERFACE -fsanitize=thread)
endif()

# Most of a translation unit's cost is the headers it shares with the others
# of its target (Asio, fmt, spdlog, the standard library) and the inline
# code they bring, which every unit compiles again; a unity build pays it once
# per target. One unit per target, not batches of eight: the program's 24
# sources cost 160 s at -O2 in three batches, 97 s as one. A file whose
# file-local names clash with another's is compiled on its own
# (SKIP_UNITY_BUILD_INCLUSION).
if(YARRA_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 0)
  # A source file included by the batch counts as a header, so g++ would warn
  # about every coroutine frame that holds a type of an anonymous namespace.
  target_compile_options(yarra_settings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# fmt's out-of-line code in one unit of its own (cmake/fmt.cpp), linked into
# each program like the rest: the units that format compile its templates
# only, not its whole implementation each.
add_library(yarra_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt.cpp)
get_target_property(fmt_include_dirs fmt::fmt-header-only INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(yarra_fmt SYSTEM PUBLIC ${fmt_include_dirs})
target_link_libraries(yarra_fmt PRIVATE yarra_settings)
set_target_properties(yarra_fmt PROPERTIES YARRA_UNCHECKED ON)

# The triple of this build, printed by the detailed version.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE YARRA_TARGET_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE)

# yarra_library(NAME [DEPS ...]): a static library from the folder's *.cpp,
# and one GoogleTest binary of the *_test.cpp beside it.
function(yarra_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources ${all_sources})
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(yarra_${name} STATIC ${sources})
  else()
    add_library(yarra_${name} INTERFACE)
  endif()
  add_library(yarra::${name} ALIAS yarra_${name})
  get_target_property(kind yarra_${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(yarra_${name} INTERFACE yarra_settings ${ARG_DEPS})
  else()
    target_link_libraries(yarra_${name} PUBLIC yarra_settings ${ARG_DEPS})
  endif()
  set(tests ${all_sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  if(tests)
    yarra_test(${name}_test ${tests} DEPS yarra::${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# Test code is compiled without optimisation, whatever the build type: it
# halves the cost of compiling the assertion-heavy test sources, and the
# code under test, in the libraries, keeps the build's optimisation. Every
# test gets -pthread (it defines _REENTRANT), so one precompiled header
# fits them all.
function(yarra_test_code target)
  target_compile_options(${target} PRIVATE -O0 -pthread)
endfunction()

# GoogleTest and GoogleMock cost more to parse than most test sources to
# compile: every test reuses one precompiled header of them.
add_library(yarra_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_link_libraries(yarra_test_pch PRIVATE yarra_settings GTest::gtest GTest::gmock)
target_precompile_headers(yarra_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
yarra_test_code(yarra_test_pch)
# The end-to-end tests' own code only starts the programs and reads what they
# wrote, and the sanitizers watch the programs: in the sanitizer build that
# code is left uninstrumented (half the cost of compiling it), with a
# precompiled header of its own, as GCC takes none built with other
# sanitizer options.
if(YARRA_SANITIZE)
  add_library(yarra_e2e_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
  target_link_libraries(yarra_e2e_test_pch PRIVATE yarra_settings GTest::gtest GTest::gmock)
  target_precompile_headers(yarra_e2e_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  set_target_properties(yarra_e2e_test_pch PROPERTIES YARRA_UNCHECKED ON)
  yarra_test_code(yarra_e2e_test_pch)
endif()

# yarra_test(NAME SOURCES... [DEPS ...]): one test binary registered with CTest.
# A folder's tests make one binary: each link of the libraries under test,
# and of their debug information, costs more than compiling a small test,
# and the unity build compiles the folder's tests as one unit, so their
# file-local names must differ from those of the folder's other tests.
# With E2E the test runs the built binaries (testkit knows their paths), so
# only such tests wait for the binaries to be built.
function(yarra_test name)
  cmake_parse_arguments(ARG "E2E" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE yarra_settings yarra_testkit ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  yarra_test_code(${name})
  if(ARG_E2E)
    add_dependencies(${name} yarra yarra-serve)
    set_target_properties(${name} PROPERTIES YARRA_UNCHECKED ON)
    if(YARRA_SANITIZE)
      target_precompile_headers(${name} REUSE_FROM yarra_e2e_test_pch)
    else()
      target_precompile_headers(${name} REUSE_FROM yarra_test_pch)
    endif()
  else()
    target_precompile_headers(${name} REUSE_FROM yarra_test_pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
endfunction()
