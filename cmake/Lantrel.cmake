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
# CI builds with LANTREL_WERROR: a new warning in our code fails the build. The Debian packages'
# headers come in as system headers (imported targets), so their warnings never count.
if(LANTREL_WERROR)
  add_compile_options(-Werror)
endif()

if(LANTREL_SANITIZE AND LANTREL_TSAN)
  message(FATAL_ERROR "LANTREL_SANITIZE and LANTREL_TSAN are separate builds")
endif()

if(LANTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The race lane: ThreadSanitizer alone (it cannot share a build with AddressSanitizer).
if(LANTREL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(LANTREL_SANITIZE OR LANTREL_TSAN)
  # Each function and object in a section of its own, and the linker drops what nothing
  # reaches: unity batches and static archives otherwise pull whole files of unused,
  # instrumented code into every one of the many test programs, and the build tree outgrows a
  # small disk.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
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
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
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
    # The null-pointer and alignment checks instrument every pointer use and make up about a
    # third of a test file's compile time. Test code keeps the other checks; a null pointer it
    # follows still stops the test through AddressSanitizer, and the libraries under test keep
    # every check.
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment)
    # Test code keeps AddressSanitizer's redzones around its stack and global buffers, so the
    # product's reads and writes into a test's buffers are still checked, but its own loads and
    # stores are not: their checks cost about a quarter of a test file's compile time, and every
    # heap block stays guarded by the sanitizer's allocator either way.
    # (SHELL: keeps the repeated -mllvm from being merged away.)
    foreach(flag IN ITEMS reads writes atomics)
      target_compile_options(${target} PRIVATE
                             "$<$<CXX_COMPILER_ID:Clang>:SHELL:-mllvm -asan-instrument-${flag}=0>")
    endforeach()
  endif()
  if(LANTREL_TSAN)
    # Test code is instrumented too (its fakes and fixtures share state with the product's
    # threads), but not optimised.
    target_compile_options(${target} PRIVATE -O0)
  endif()
  # Test scripts are aggregates whose rows name only the fields they change. Tests compare the
  # dynamic types behind smart pointers with typeid(*p), which Clang flags as an expression with
  # side effects.
  target_compile_options(${target} PRIVATE -Wno-missing-field-initializers
                         $<$<CXX_COMPILER_ID:Clang>:-Wno-potentially-evaluated-expression>)
endfunction()

# The precompiled header of all test code: GoogleTest, GoogleMock and the standard headers
# tests use. Built once, in a small executable of its own (executables and libraries differ in
# -fPIE/-fPIC, and a header is only reused under the same flags), then reused by every test
# target. A target whose flags differ falls back to reading the headers.
if(NOT TARGET lantrel_test_pch)
  add_executable(lantrel_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cc)
  target_link_libraries(lantrel_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  _lantrel_test_compile_settings(lantrel_test_pch)
  set(LANTREL_TEST_PCH_HEADERS
    <gmock/gmock.h> <gtest/gtest.h>
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <functional>
    <future> <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
  target_precompile_headers(lantrel_test_pch PRIVATE ${LANTREL_TEST_PCH_HEADERS})
endif()

# Code that uses Qt must be compiled position-independent (-fPIC), which a header made for
# -fPIE executables does not fit: such test programs reuse a second header made with -fPIC.
if(NOT TARGET lantrel_test_pch_pic)
  add_library(lantrel_test_pch_pic STATIC ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cc)
  set_target_properties(lantrel_test_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(lantrel_test_pch_pic PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  _lantrel_test_compile_settings(lantrel_test_pch_pic)
  target_precompile_headers(lantrel_test_pch_pic PRIVATE ${LANTREL_TEST_PCH_HEADERS})
endif()

# Whether any of `deps` (targets, followed through their link interfaces) is a Qt library.
function(_lantrel_links_qt out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending dep)
    if(dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    if(dep MATCHES "^Qt[56]?::")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${dep})
      get_target_property(interface ${dep} INTERFACE_LINK_LIBRARIES)
      if(interface)
        foreach(item IN LISTS interface)
          # Plain names only; generator expressions (link-only markers) are skipped.
          if(NOT item MATCHES "[$<>]")
            list(APPEND pending ${item})
          endif()
        endforeach()
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# `qt`: whether the target links Qt (it then needs the position-independent header).
function(_lantrel_use_test_pch target qt)
  if(NOT LANTREL_NO_PCH)
    if(qt)
      target_precompile_headers(${target} REUSE_FROM lantrel_test_pch_pic)
    else()
      target_precompile_headers(${target} REUSE_FROM lantrel_test_pch)
    endif()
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
  _lantrel_use_test_pch(${name} FALSE)
endfunction()

# The main function of every test program (cmake/test_main.cc): it adds "--gtest_filter=@<file>",
# which selects the tests one source file defines, so one program can hold several files.
if(NOT TARGET lantrel_test_main)
  lantrel_add_test_support(lantrel_test_main SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_main.cc)
endif()

# _lantrel_test_program(<target> SOURCES ... DEPS ...): a test executable. Several sources are
# compiled as one unity file, so what they share (headers of the code under test, template
# instances, fixtures) is compiled once; their file-local names must then differ.
function(_lantrel_test_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} lantrel_test_main GTest::gmock GTest::gtest
                                          Threads::Threads)
  _lantrel_test_compile_settings(${target})
  _lantrel_links_qt(qt ${ARG_DEPS})
  _lantrel_use_test_pch(${target} ${qt})
  # Most test programs start once per case. A position-dependent program spares the loader the
  # relocation of its sanitizer-sized data at every start (about a quarter of a short case's
  # time). Programs linking Qt stay position-independent, as Qt requires.
  if(NOT qt)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  list(LENGTH ARG_SOURCES count)
  if(count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# _lantrel_register_test(<test> <program> <timeout> <each case> [args...]): the CTest entry
# <test>, running <program> with `args`. With <each case> every test case runs in a process of
# its own (forked before any case has run, see cmake/test_main.cc), for code that keeps
# process-wide state; `timeout` then bounds each case, and the entry as a whole gets ten times
# that.
#
# A test that runs long gets the global property LANTREL_TEST_COST_<test> (its seconds on a
# quiet machine, see lantrel_test_cost) as its CTest COST: a cold run, which has no timings of
# earlier runs, then starts the longest tests first instead of leaving one of them to run alone
# at the end while the other cores idle. A test that judges real time gets the global property
# LANTREL_TEST_PROCESSORS_<test> (see lantrel_test_processors) as its CTest PROCESSORS.
function(_lantrel_register_test test program timeout each)
  set(arguments ${ARGN})
  set(entry_timeout ${timeout})
  if(each)
    list(APPEND arguments --lantrel_each_case --lantrel_case_timeout=${timeout})
    math(EXPR entry_timeout "${timeout} * 10")
  endif()
  add_test(NAME ${test} COMMAND ${program} ${arguments})
  # Tests run headless: the window tests draw on Qt's offscreen platform, also under a plain
  # `ctest` from a desktop session (a test that needs an X server starts its own).
  set_tests_properties(${test} PROPERTIES TIMEOUT ${entry_timeout}
                       ENVIRONMENT "LANTREL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};QT_QPA_PLATFORM=offscreen")
  # A sanitizer's report fails the entry also when another thread prints it while the process
  # exits, whose status may then be the program's own 0; so does a thread of the product that
  # outlived the process's end, or an end that had to leave one running.
  set(fail "still running at the end of main;left a thread running")
  if(LANTREL_SANITIZE OR LANTREL_TSAN)
    set(fail "ERROR: AddressSanitizer;ERROR: LeakSanitizer;WARNING: ThreadSanitizer;SUMMARY: UndefinedBehaviorSanitizer;${fail}")
  endif()
  set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "${fail}")
  get_property(cost GLOBAL PROPERTY LANTREL_TEST_COST_${test})
  if(cost)
    set_tests_properties(${test} PROPERTIES COST ${cost})
  endif()
  get_property(processors GLOBAL PROPERTY LANTREL_TEST_PROCESSORS_${test})
  if(processors)
    set_tests_properties(${test} PROPERTIES PROCESSORS ${processors})
  endif()
endfunction()

# lantrel_test_cost(<test> <seconds> [<test> <seconds> ...]): how long each of these tests runs
# (CTest entry names; set before the entry is registered).
function(lantrel_test_cost)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs test seconds)
    set_property(GLOBAL PROPERTY LANTREL_TEST_COST_${test} ${seconds})
  endwhile()
endfunction()

# lantrel_test_processors(<test> <slots> [<test> <slots> ...]): how many of CTest's job slots
# each of these tests keeps while it runs (CTest entry names; set before the entry is
# registered). CTest runs a test only when that many are free and gives none of them to another
# test meanwhile; asked for more than its -j, a test runs alone.
function(lantrel_test_processors)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs test slots)
    set_property(GLOBAL PROPERTY LANTREL_TEST_PROCESSORS_${test} ${slots})
  endwhile()
endfunction()

# lantrel_register_test_cases(<prefix> <program> SOURCES ... [TIMEOUT s] [COST s]
#                             [PROCESSORS n])
# Every test case the source files define (TEST, TEST_F, TEST_P) becomes a CTest entry of its
# own, <prefix>.<Suite>.<Case>, running only that case in a process of its own: long cases of
# one program then share the cores. `TIMEOUT` (120 by default) bounds each case; `COST` is each
# case's seconds unless lantrel_test_cost names the entry. `PROCESSORS` is how many of CTest's
# job slots each case takes, so fewer run beside a case that measures real-time delivery. The
# entries' names are left in <prefix>_TESTS (for lantrel_test_lanes). A file's new case needs no
# more than a reconfigure, which editing the file triggers.
function(lantrel_register_test_cases prefix program)
  cmake_parse_arguments(ARG "" "TIMEOUT;COST;PROCESSORS" "SOURCES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(ws "[ \t\r\n]*")
  set(id "[A-Za-z0-9_]+")
  set(tests)
  foreach(source IN LISTS ARG_SOURCES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REGEX MATCHALL "\nTEST(_F|_P)?\\(${ws}${id}${ws},${ws}${id}${ws}\\)" found
           "\n${text}")
    if(NOT found)
      message(FATAL_ERROR "${source} defines no test case")
    endif()
    foreach(match IN LISTS found)
      string(REGEX REPLACE "[ \t\r\n]" "" match "${match}")
      string(REGEX MATCH "^TEST(_F|_P)?\\((${id}),(${id})\\)$" match "${match}")
      set(kind "${CMAKE_MATCH_1}")
      set(suite ${CMAKE_MATCH_2})
      set(case ${CMAKE_MATCH_3})
      # A case switched off in its source gets no entry (it would pass without running).
      if(case MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
        continue()
      endif()
      set(filter ${suite}.${case})
      if(kind STREQUAL "_P")
        set(filter "*/${suite}.${case}/*")
      endif()
      set(test ${prefix}.${suite}.${case})
      get_property(cost GLOBAL PROPERTY LANTREL_TEST_COST_${test})
      if(NOT cost AND ARG_COST)
        set_property(GLOBAL PROPERTY LANTREL_TEST_COST_${test} ${ARG_COST})
      endif()
      _lantrel_register_test(${test} ${program} ${ARG_TIMEOUT} FALSE "--gtest_filter=${filter}")
      if(ARG_PROCESSORS)
        set_tests_properties(${test} PROPERTIES PROCESSORS ${ARG_PROCESSORS})
      endif()
      list(APPEND tests ${test})
    endforeach()
  endforeach()
  set(${prefix}_TESTS ${tests} PARENT_SCOPE)
endfunction()

# lantrel_test_lanes(<name> SLOTS <slots>... TESTS <test>...): at most one test per lane of
# these runs at once, one lane per SLOTS value (they share something of the machine, such as the
# cores' real-time budget), while other tests may run beside them. Each test joins one lane (a
# CTest RESOURCE_LOCK <name>.<lane>), longest first to the lane with the least seconds so far
# (each test's COST), so the lanes end together, and takes that lane's number of CTest's job
# slots (PROCESSORS): lanes whose slots add up to CTest's -j leave no slot beside them. A lane is
# a chain of cases one after another, longer than any other test: its cases come before every
# test outside the lanes in a cold run's order (their COST raised by 10000, their order kept), so
# each lane runs from the start without a gap.
function(lantrel_test_lanes name)
  cmake_parse_arguments(ARG "" "" "SLOTS;TESTS" ${ARGN})
  list(LENGTH ARG_SLOTS lanes)
  set(keyed)
  foreach(test IN LISTS ARG_TESTS)
    get_test_property(${test} COST cost)
    if(NOT cost)
      set(cost 1)
    endif()
    # Whole seconds, zero-padded so that the names sort by them.
    math(EXPR cost "${cost}")
    string(LENGTH "${cost}" digits)
    math(EXPR width "6 - ${digits}")
    string(REPEAT "0" ${width} pad)
    list(APPEND keyed "${pad}${cost}|${test}")
  endforeach()
  list(SORT keyed ORDER DESCENDING)
  math(EXPR last "${lanes} - 1")
  foreach(lane RANGE ${last})
    set(load_${lane} 0)
  endforeach()
  foreach(entry IN LISTS keyed)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 cost)
    list(GET entry 1 test)
    math(EXPR cost "${cost}")
    set(pick 0)
    foreach(lane RANGE ${last})
      if(load_${lane} LESS load_${pick})
        set(pick ${lane})
      endif()
    endforeach()
    math(EXPR load_${pick} "${load_${pick}} + ${cost}")
    list(GET ARG_SLOTS ${pick} slots)
    math(EXPR first "${cost} + 10000")
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK ${name}.${pick} PROCESSORS ${slots}
                         COST ${first})
  endforeach()
endfunction()

# lantrel_add_test(<name> SOURCES ... DEPS ... [TIMEOUT s] [PER_CASE])
# One test executable, registered as the CTest entry <name>; with PER_CASE each of its test
# cases runs in a process of its own, for code that keeps process-wide state.
function(lantrel_add_test name)
  cmake_parse_arguments(ARG "PER_CASE" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  _lantrel_test_program(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  set_property(GLOBAL PROPERTY LANTREL_TEST_PROGRAM_${name} ${name})
  _lantrel_register_test(${name} ${name} ${ARG_TIMEOUT} "${ARG_PER_CASE}")
endfunction()

# lantrel_test_program(<test name> <variable>): the executable that holds a test file's tests
# (<test name> as CTest knows it, e.g. client_api), for a dependency only that file needs.
function(lantrel_test_program name out)
  get_property(program GLOBAL PROPERTY LANTREL_TEST_PROGRAM_${name})
  if(NOT program)
    message(FATAL_ERROR "no test program holds ${name}")
  endif()
  set(${out} ${program} PARENT_SCOPE)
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
# Every tests/<what>_test.cc of the calling folder becomes CTest entry <prefix>_<what>; in files
# named *_percase_test.cc each test case runs in a process of its own, for code with process-wide
# state. With LANTREL_UNITY the folder's files are compiled
# LANTREL_TEST_BATCH at a time into one program (percase files apart from the others), so every
# file-local name (anonymous namespaces, fixtures, helpers) must be unique within the folder's
# tests; without it each file is a program of its own named after its entry.
set(LANTREL_TEST_BATCH 16 CACHE STRING "Test files compiled together into one program in unity builds")
function(lantrel_glob_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  list(SORT tests)
  set(timeout 120)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  set(batch 1)
  if(LANTREL_UNITY)
    set(batch ${LANTREL_TEST_BATCH})
  endif()
  set(plain "")
  set(percase "")
  foreach(t IN LISTS tests)
    if(t MATCHES "_percase_test\\.cc$")
      list(APPEND percase ${t})
    else()
      list(APPEND plain ${t})
    endif()
  endforeach()
  foreach(kind IN ITEMS plain percase)
    set(files ${${kind}})
    set(number 0)
    while(files)
      list(LENGTH files left)
      set(take ${batch})
      if(left LESS take)
        set(take ${left})
      endif()
      list(SUBLIST files 0 ${take} chunk)
      if(take EQUAL left)
        set(files "")
      else()
        list(SUBLIST files ${take} -1 files)
      endif()
      if(take EQUAL 1)
        get_filename_component(stem ${chunk} NAME_WE)
        string(REGEX REPLACE "(_percase)?_test$" "" what ${stem})
        set(program ${prefix}_${what})
      elseif(kind STREQUAL "plain")
        set(program ${prefix}_tests${number})
      else()
        set(program ${prefix}_percase${number})
      endif()
      math(EXPR number "${number} + 1")
      _lantrel_test_program(${program} SOURCES ${chunk} ${ARG_EXTRA_SOURCES} DEPS ${ARG_DEPS})
      foreach(t IN LISTS chunk)
        get_filename_component(stem ${t} NAME_WE)
        string(REGEX REPLACE "(_percase)?_test$" "" what ${stem})
        file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${t})
        set_property(GLOBAL PROPERTY LANTREL_TEST_PROGRAM_${prefix}_${what} ${program})
        set(each FALSE)
        if(kind STREQUAL "percase")
          set(each TRUE)
        endif()
        _lantrel_register_test(${prefix}_${what} ${program} ${timeout} ${each}
                               --gtest_filter=@${source})
      endforeach()
    endwhile()
  endforeach()
endfunction()
