# Build helpers shared by every area.
#
# Each area folder (source/framework/rtl, source/lib/utils, ...) holds a
# CMakeLists.txt that calls tavolin_library(); each test folder
# (tests/framework/rtl, tests/lib/utils, ...) one that calls tavolin_test().

# Precompiled headers. Every library and every test program is compiled with
# the same flags, so one precompiled header serves all the libraries (the
# standard library headers most files include) and one all the test programs
# (the same and GoogleTest): each is compiled once, by a holder target, and
# the others reuse it (REUSE_FROM). A compiler cache given as compiler launcher
# (ccache, e.g. through CMAKE_CXX_COMPILER_LAUNCHER in the environment) caches
# no compilation that uses a precompiled header unless configured to be
# sloppy about them, and a warm cache beats the header: the default is off
# with a launcher, on without one.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(_tavolin_pch_default OFF)
else()
  set(_tavolin_pch_default ON)
endif()
option(TAVOLIN_PCH "Precompile the standard library and GoogleTest headers" ${_tavolin_pch_default})
set(TAVOLIN_PCH_HEADERS
    <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <functional> <limits> <map>
    <memory> <mutex> <optional> <string> <string_view> <unordered_map> <utility> <vector>)
if(TAVOLIN_PCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/tavolin_pch.cpp
       CONTENT "// Holds the precompiled header the libraries share.\n")
  add_library(tavolin_pch OBJECT ${PROJECT_BINARY_DIR}/tavolin_pch.cpp)
  target_precompile_headers(tavolin_pch PRIVATE ${TAVOLIN_PCH_HEADERS})
endif()

# Adds the areas of one layer that already exist, in the order given.
function(tavolin_add_areas root)
  foreach(area ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${root}/${area}/CMakeLists.txt)
      add_subdirectory(${root}/${area})
    endif()
  endforeach()
endfunction()

# What every library of the engine carries to the programs that link it: the
# include folders (the source tree and the generated headers in a build, the
# project's folder of the installed headers once installed) and C++20, which
# the public headers need. Each library gets the namespaced name it has in
# the installed package as an alias, so that a program links the same names
# whether the engine is a sub-project or installed, and joins the libraries
# the install exports (TAVOLIN_EXPORTED_TARGETS).
function(tavolin_public_library name)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/source>
                             $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                             $<INSTALL_INTERFACE:${TAVOLIN_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  add_library(Tavolin3D::${name} ALIAS ${name})
  set_property(GLOBAL APPEND PROPERTY TAVOLIN_EXPORTED_TARGETS ${name})
endfunction()

# tavolin_library(<target> [DEPS <targets/libs>...])
# A static library of every .cpp file in the calling folder.
function(tavolin_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  tavolin_public_library(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(TAVOLIN_PCH)
    target_precompile_headers(${name} REUSE_FROM tavolin_pch)
  endif()
endfunction()

# The sanitizers' options of the test programs, as the compile flags of the
# build ask for them (none for a build without sanitizers). They belong to
# the tests themselves (see tavolin_test), so that every way of running CTest
# (a preset, --test-dir, a folder of the build) runs the tests alike.
function(tavolin_sanitizer_environment out)
  set(environment)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    list(APPEND environment "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0"
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0:use_tls=0")
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    list(APPEND environment "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*thread")
    list(APPEND environment
         "TSAN_OPTIONS=second_deadlock_stack=1:history_size=4:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
endfunction()

# How long CTest lets a test program run before it ends it. The tests bound
# each wait of theirs with a hang guard of three minutes
# (tests/support/Deadline.h), which ends a hang there with the test's own
# failure; this only ends a program hung outside such a wait. It lies far
# above any program's run time on a machine busy with other work (a part of
# 18 s on an idle machine once took 10 minutes beside a load of 30), so
# that it never ends a program on its way to pass.
set(TAVOLIN_TEST_TIMEOUT 3600 CACHE STRING "Seconds CTest lets a test program run before it ends it")

# Run at the end of a test folder: every test of the folder that sets no
# timeout of its own gets TAVOLIN_TEST_TIMEOUT.
function(tavolin_give_tests_timeout)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(own TEST ${test} PROPERTY TIMEOUT SET)
    if(NOT own)
      set_property(TEST ${test} PROPERTY TIMEOUT ${TAVOLIN_TEST_TIMEOUT})
    endif()
  endforeach()
endfunction()

# Run at the end of a test folder: every test of the folder gets the
# sanitizers' options ahead of the environment it sets itself, which takes
# precedence (a test that turns the leak check off keeps it off).
function(tavolin_give_tests_sanitizer_environment)
  tavolin_sanitizer_environment(environment)
  if(NOT environment)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(own TEST ${test} PROPERTY ENVIRONMENT)
    set_property(TEST ${test} PROPERTY ENVIRONMENT ${environment} ${own})
  endforeach()
endfunction()

# tavolin_test(<target> [DEPS <targets>...] [LABELS <labels>...]
#              [SERIAL <gtest filter>] [SHARDS <count>])
# One test program of every .cpp file in the calling folder, with the shared
# main of tests/support; registered with CTest under its target name. SERIAL
# names the tests that must have the display to themselves (they read windows
# back from the X server, where another program's window may cover them):
# they are registered as <target>_serial, on a virtual display of their own
# (scripts/virtual-display.sh) where Xvfb is installed, so that they run
# beside the others, or else run by CTest with nothing beside them; the
# program's other tests as <target>, run beside the others.
# SHARDS splits a long program's tests (those beside the others) into that
# many parts, registered as <target>_<i>of<count>, each running every
# count-th test (GoogleTest's sharding), which CTest spreads like separate
# programs: the suite ends sooner on several cores, and the build links the
# program once. The names registered are left in <target>_TESTS. Every test
# of the folder that sets no timeout of its own gets TAVOLIN_TEST_TIMEOUT.
# In a build with sanitizers every test of the folder runs with their options
# (tavolin_sanitizer_environment).
function(tavolin_test name)
  cmake_parse_arguments(A "" "SERIAL;SHARDS" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tavolin_test_support)
  if(TAVOLIN_PCH)
    target_precompile_headers(${name} REUSE_FROM tavolin_test_support)
  endif()
  set(filter)
  set(tests)
  # Its cost in the list of the longest programs, where it is one.
  set(cost)
  set(serial_cost)
  foreach(entry ${TAVOLIN_TEST_COSTS})
    if(entry MATCHES "^${name}=(.+)$")
      set(cost ${CMAKE_MATCH_1})
    elseif(entry MATCHES "^${name}_serial=(.+)$")
      set(serial_cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(A_SERIAL)
    set(filter --gtest_filter=-${A_SERIAL})
    find_program(TAVOLIN_XVFB Xvfb)
    find_program(TAVOLIN_XAUTH xauth)
    find_program(TAVOLIN_SETSID setsid)
    if(TAVOLIN_XVFB AND TAVOLIN_XAUTH AND TAVOLIN_SETSID)
      add_test(NAME ${name}_serial
               COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/virtual-display.sh
                       $<TARGET_FILE:${name}> --gtest_brief=1 --gtest_filter=${A_SERIAL}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}_serial PROPERTIES LABELS "${A_LABELS}")
    else()
      add_test(NAME ${name}_serial COMMAND ${name} --gtest_brief=1 --gtest_filter=${A_SERIAL}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}_serial PROPERTIES LABELS "${A_LABELS}" RUN_SERIAL TRUE)
    endif()
    if(serial_cost)
      set_tests_properties(${name}_serial PROPERTIES COST ${serial_cost})
    endif()
    list(APPEND tests ${name}_serial)
  endif()
  if(A_SHARDS GREATER 1)
    foreach(i RANGE 1 ${A_SHARDS})
      math(EXPR index "${i} - 1")
      set(part ${name}_${i}of${A_SHARDS})
      add_test(NAME ${part} COMMAND ${name} --gtest_brief=1 ${filter}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${part} PROPERTIES LABELS "${A_LABELS}"
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${index}")
      if(cost)
        math(EXPR share "(${cost} + ${A_SHARDS} - 1) / ${A_SHARDS}")
        set_tests_properties(${part} PROPERTIES COST ${share})
      endif()
      list(APPEND tests ${part})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
    if(cost)
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
    list(APPEND tests ${name})
  endif()
  set(${name}_TESTS ${tests} PARENT_SCOPE)
  # The timeout and the sanitizers' options for every test of the folder,
  # once the folder has made them all (its own add_test calls too).
  get_property(deferred DIRECTORY PROPERTY TAVOLIN_TEST_FOLDER_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY TAVOLIN_TEST_FOLDER_DEFERRED ON)
    cmake_language(DEFER CALL tavolin_give_tests_timeout)
    cmake_language(DEFER CALL tavolin_give_tests_sanitizer_environment)
  endif()
endfunction()
