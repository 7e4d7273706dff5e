# Build helpers shared by every area.
#
# Each area folder (source/framework/rtl, source/lib/utils, ...) holds a
# CMakeLists.txt that calls tavolin_library(); each test folder
# (tests/framework/rtl, tests/lib/utils, ...) one that calls tavolin_test().

# Adds the areas of one layer that already exist, in the order given.
function(tavolin_add_areas root)
  foreach(area ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${root}/${area}/CMakeLists.txt)
      add_subdirectory(${root}/${area})
    endif()
  endforeach()
endfunction()

# tavolin_library(<target> [DEPS <targets/libs>...])
# A static library of every .cpp file in the calling folder.
function(tavolin_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/source)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# tavolin_test(<target> [DEPS <targets>...] [LABELS <labels>...])
# One test program of every .cpp file in the calling folder, with the shared
# main of tests/support; registered with CTest under its target name.
function(tavolin_test name)
  cmake_parse_arguments(A "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tavolin_test_support)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 900)
endfunction()
