# Shared build settings and the helpers every folder uses.
include_guard(GLOBAL)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Paths relative to the source tree so that a clone in another folder hits the same cache.
  # The sloppiness lets ccache serve files compiled with the tests' precompiled header.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(LANTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the many sanitizer-instrumented test executables in well under half the time of the
# default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" LANTREL_HAS_LLD)
if(LANTREL_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

include(GoogleTest)

# lantrel_add_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...] [NO_UNITY])
# One static library per Layout folder. The folder's parent directory is on the include
# path, so neighbours write #include "platform/Clock.h".
function(lantrel_add_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS;PUBLIC_DEPS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                                            ${ARG_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} Threads::Threads PRIVATE ${ARG_DEPS})
  # Unity batches: names in anonymous namespaces must be unique within the folder. A file that
  # cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION on itself.
  if(LANTREL_UNITY AND NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    # Inside a batch a file's own anonymous-namespace types look like a header's to GCC.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Compile settings every piece of test code shares (test executables and test-support
# libraries), so one precompiled header serves them all.
function(_lantrel_test_compile_settings target)
  # Test code itself is built without optimisation: with the sanitizers on, optimising the
  # macro-heavy test bodies costs a large share of the build budget and finds nothing the
  # instrumented libraries under test do not.
  if(LANTREL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # Test scripts are aggregates whose rows name only the fields they change.
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers)
endfunction()

# The precompiled header of all test code: GoogleTest, GoogleMock and the standard headers
# tests use. Built once, in a small executable of its own (executables and libraries differ in
# -fPIE/-fPIC, and a header is only reused under the same flags), then reused by every test
# target. A target whose flags differ falls back to reading the headers.
if(NOT TARGET lantrel_test_pch)
  add_executable(lantrel_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cc)
  target_link_libraries(lantrel_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  _lantrel_test_compile_settings(lantrel_test_pch)
  target_precompile_headers(lantrel_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
    <future> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
endif()

function(_lantrel_use_test_pch target)
  if(NOT LANTREL_NO_PCH)
    target_precompile_headers(${target} REUSE_FROM lantrel_test_pch)
  endif()
endfunction()

# lantrel_add_test_support(<name> SOURCES ... [DEPS ...])
# A folder's shared test code (fakes, scripted peers, drivers), compiled once into a static
# library that the folder's test executables (and neighbours' tests) link.
function(lantrel_add_test_support name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gmock GTest::gtest Threads::Threads)
  # Libraries build with -fPIC, the executables the header is made for with -fPIE: mark the
  # support library position-independent-executable code so the shared header fits.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  _lantrel_test_compile_settings(${name})
  _lantrel_use_test_pch(${name})
endfunction()

# lantrel_add_test(<name> SOURCES ... DEPS ... [TIMEOUT s] [PER_CASE])
# One test executable; registered as one CTest entry named <name>, or with PER_CASE one
# entry per test case (named <name>.<Suite>.<Case>) for code that keeps process-wide state.
function(lantrel_add_test name)
  cmake_parse_arguments(ARG "PER_CASE" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main
                                        Threads::Threads)
  _lantrel_test_compile_settings(${name})
  _lantrel_use_test_pch(${name})
  if(ARG_PER_CASE)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "LANTREL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         ENVIRONMENT "LANTREL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

# Imported targets for the Debian packages, made once here so every folder links the same way.
pkg_check_modules(LANTREL_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(LANTREL_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LANTREL_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LANTREL_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LANTREL_PROTOBUF_LITE REQUIRED IMPORTED_TARGET protobuf-lite)
if(NOT TARGET lantrel::mbedtls)
  find_library(LANTREL_MBEDTLS_LIB mbedtls REQUIRED)
  find_library(LANTREL_MBEDX509_LIB mbedx509 REQUIRED)
  find_library(LANTREL_MBEDCRYPTO_LIB mbedcrypto REQUIRED)
  add_library(lantrel::mbedtls INTERFACE IMPORTED GLOBAL)
  set_target_properties(lantrel::mbedtls PROPERTIES INTERFACE_LINK_LIBRARIES
    "${LANTREL_MBEDTLS_LIB};${LANTREL_MBEDX509_LIB};${LANTREL_MBEDCRYPTO_LIB}")
endif()
# Other packages (minizip, libuv, turbojpeg, tinyxml, x264, FFmpeg, libyuv, opus, soundtouch,
# webrtc-audio-processing, Qt6) are looked up by the folder that first needs them, with
# pkg_check_modules(... IMPORTED_TARGET ...) as above.

# lantrel_glob_tests(<prefix> DEPS ... [TIMEOUT s])
# Every tests/<what>_test.cc of the calling folder becomes test executable <prefix>_<what>.
# Files named *_percase_test.cc register one CTest entry per test case (process-wide state).
function(lantrel_glob_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" what ${stem})
    set(per_case "")
    if(what MATCHES "_percase$")
      string(REGEX REPLACE "_percase$" "" what ${what})
      set(per_case PER_CASE)
    endif()
    set(timeout 120)
    if(ARG_TIMEOUT)
      set(timeout ${ARG_TIMEOUT})
    endif()
    lantrel_add_test(${prefix}_${what} ${per_case} SOURCES ${t} ${ARG_EXTRA_SOURCES}
                     DEPS ${ARG_DEPS} TIMEOUT ${timeout})
  endforeach()
endfunction()
