# cmake -DROUTE=install|subproject -D... -P ExampleTest.cmake (see
# CMakeLists.txt for the settings): builds the programs of examples/ as a
# user's program takes the engine and runs them as built: first-scene
# without a display (its picture is checked), first-sound on the audio
# library's no-sound output (the audio library found through the run path
# the engine's target gives).
#
# install:    installs the build under test into WORK_DIR/prefix, checks
#             the version header against the package's version file and
#             builds the examples' own project against that package, with
#             the build's compiler and flags (its sanitizers too).
# subproject: a project of its own adds the engine's checkout and the
#             examples' folder (subproject/CMakeLists.txt), configured with
#             the build's compiler and flags. Its `all` must make the
#             engine's libraries, the audio library and the examples, and
#             nothing else. The examples are compiled and linked there by
#             the commands that build runs; the engine's libraries are not
#             compiled a second time: the build under test stands in for
#             them, once the project's compile command of every one of
#             their files is found to be this build's (the same sources,
#             compiler and flags give the same objects). The first
#             example's compile command also compiles a file including
#             every header of the engine, for its diagnostics, with the
#             build's compiler and the other of gcc and clang where
#             installed: a sub-project's headers are not the system's.
# Both routes build the examples with a strict program's warnings.
# WORK_DIR is removed when the test passes; a failure leaves it to look at.

cmake_minimum_required(VERSION 3.25)

# run(<step> <command>...): the command's output in OUTPUT; a failure ends
# the test with the step's name and the output.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${step} failed (${code}):\n${ARGN}\n${out}")
  endif()
  set(OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# require(<condition as a list> <message>): ends the test with the message
# unless the condition holds.
function(require condition message)
  if(NOT (${condition}))
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(build ${WORK_DIR}/build)
# A strict program of a user's own is warned of nothing in the engine's
# headers, whichever way it takes them: as the installed package's (the
# system's folders to the compiler) or as a sub-project's (its own).
set(warnings "-Wall -Wextra -Werror -pedantic")

string(TOUPPER "${BUILD_TYPE}" config)

if(ROUTE STREQUAL "install")
  set(prefix ${WORK_DIR}/prefix)
  run("Installing the build" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
  foreach(file include/Tavolin3D/lib/Tavolin.Modules.h include/Tavolin3D/lib/Tavolin.Version.h
               include/Tavolin3D/framework/forms/Forms.h include/Tavolin3D/platform/audio/FMODEntryPoints.inc
               lib/Tavolin3D/libtavolin.a lib/Tavolin3D/fmod64.so lib/Tavolin3D/fmodL64.so
               lib/cmake/Tavolin3D/Tavolin3DConfig.cmake lib/cmake/Tavolin3D/Tavolin3DConfigVersion.cmake)
    require("EXISTS;${prefix}/${file}" "the install lacks ${file}")
  endforeach()
  # The package refers to nothing of the tree it was built in.
  file(GLOB package_files ${prefix}/lib/cmake/Tavolin3D/*.cmake)
  foreach(file ${package_files})
    file(READ ${file} text)
    foreach(tree ${SOURCE_DIR} ${BINARY_DIR})
      string(FIND "${text}" "${tree}" at)
      require("at;EQUAL;-1" "${file} names the folder ${tree}")
    endforeach()
  endforeach()
  # The version header says the version of project(), as the package's
  # version file does.
  include(${prefix}/lib/cmake/Tavolin3D/Tavolin3DConfigVersion.cmake)
  require("PACKAGE_VERSION;STREQUAL;${VERSION}" "the package's version file says ${PACKAGE_VERSION}, not ${VERSION}")
  file(READ ${prefix}/include/Tavolin3D/lib/Tavolin.Version.h header)
  string(REPLACE "." ";" parts "${VERSION}.0.0")
  set(index 0)
  foreach(part MAJOR MINOR PATCH)
    list(GET parts ${index} number)
    math(EXPR index "${index} + 1")
    string(REGEX MATCH "\n#define TAVOLIN_VERSION_${part} ([0-9]+)\n" found "${header}")
    require("found;AND;CMAKE_MATCH_1;EQUAL;${number}" "Tavolin.Version.h does not define TAVOLIN_VERSION_${part} ${number}")
  endforeach()
  string(FIND "${header}" "\n#define TAVOLIN_VERSION_STRING \"${VERSION}\"\n" at)
  require("at;GREATER;-1" "Tavolin.Version.h does not define TAVOLIN_VERSION_STRING \"${VERSION}\"")
  run("Configuring the examples against the install" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${build}
      -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${warnings}"
      "-DCMAKE_CXX_FLAGS_${config}=${CXX_CONFIG_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  string(FIND "${OUTPUT}" "Tavolin3D ${VERSION} in ${prefix}/lib/cmake/Tavolin3D" at)
  require("at;GREATER;-1" "find_package did not find version ${VERSION} in the install:\n${OUTPUT}")
  run("Building the examples" ${CMAKE_COMMAND} --build ${build})
  set(programs ${build})
  # The README shows the program as it is.
  file(READ ${SOURCE_DIR}/README.md readme)
  file(READ ${SOURCE_DIR}/examples/first-scene/main.cpp program)
  string(FIND "${readme}" "```cpp\n${program}```" at)
  require("at;GREATER;-1" "README.md does not show examples/first-scene/main.cpp as it is")
  # A model that cannot be read ends the program with the reader's message.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY ${programs}/first-scene ${WORK_DIR}/missing.obj
                          ${WORK_DIR}/missing.png
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "first-scene: Cannot open file \"${WORK_DIR}/missing.obj\"" at)
  require("code;EQUAL;1;AND;at;GREATER;-1" "a missing model should end the example with status 1 and the file's name:\n${code}\n${out}")
elseif(ROUTE STREQUAL "subproject")
  # GoogleTest and Google Benchmark count as missing: the engine's tests and
  # benchmarks are not configured at all in a program's project. The strict
  # warnings are the examples' own (subproject/CMakeLists.txt), so that the
  # engine's compile commands are the build's.
  run("Configuring a project with the engine as its sub-project" ${CMAKE_COMMAND}
      -S ${SOURCE_DIR}/tests/install/subproject -B ${build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
      "-DCMAKE_CXX_FLAGS_${config}=${CXX_CONFIG_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
      -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_C_FLAGS_${config}=${C_CONFIG_FLAGS}"
      -DTAVOLIN_SOURCE_DIR=${SOURCE_DIR} "-DEXAMPLE_WARNINGS=${warnings}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      -DTAVOLIN_UNITY=${UNITY} -DTAVOLIN_UNITY_BATCH=${UNITY_BATCH} -DTAVOLIN_WERROR=${WERROR}
      -DTAVOLIN_PCH=${PCH} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  # What `all` makes: the engine's libraries, both builds of the audio
  # library and the examples; nothing of the engine's own programs (tests,
  # showcase, its data generator).
  run("Listing what all makes" ${MAKE_PROGRAM} -C ${build} -t graph all)
  file(WRITE ${WORK_DIR}/all.dot "${OUTPUT}")
  set(expected program:first-scene program:first-sound library:fmod64.so library:fmodL64.so)
  foreach(library ${LIBRARIES})
    list(APPEND expected library:lib${library}.a)
  endforeach()
  run("Checking what all makes" ${PYTHON} ${SOURCE_DIR}/tests/install/example_files.py made-by-all
      ${WORK_DIR}/all.dot ${expected})
  # Building an example builds the audio library it loads.
  run("Listing what the examples' build needs" ${MAKE_PROGRAM} -C ${build} -t inputs examples/first-scene
      examples/first-sound)
  foreach(library fmod64 fmodL64)
    string(FIND "\n${OUTPUT}\n" "\ntavolin3d/source/platform/audio/${library}.so\n" at)
    require("at;GREATER;-1" "building the examples does not build ${library}.so:\n${OUTPUT}")
  endforeach()
  # The libraries each example links, from its link command; the audio
  # library's two builds.
  set(stand_ins source/platform/audio/fmod64.so source/platform/audio/fmodL64.so)
  set(links)
  foreach(program first-scene first-sound)
    run("Listing the commands of ${program}" ${MAKE_PROGRAM} -C ${build} -t commands examples/${program})
    string(REGEX REPLACE "\n$" "" commands "${OUTPUT}")
    string(REGEX REPLACE "^.*\n" "" link "${commands}")
    string(REGEX MATCHALL "tavolin3d/[^ ]+\\.a" named "${link}")
    require("named" "the link command of ${program} names none of the engine's libraries:\n${link}")
    foreach(archive ${named})
      string(REGEX REPLACE "^tavolin3d/" "" archive "${archive}")
      list(APPEND stand_ins ${archive})
    endforeach()
    list(APPEND links "${link}")
  endforeach()
  list(REMOVE_DUPLICATES stand_ins)
  # Each of them made by this build with the project's own commands.
  run("Comparing the engine's compile commands" ${PYTHON} ${SOURCE_DIR}/tests/install/example_files.py
      same-commands ${BINARY_DIR} ${build} tavolin3d ${stand_ins})
  foreach(file ${stand_ins})
    get_filename_component(folder ${build}/tavolin3d/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${BINARY_DIR}/${file} ${build}/tavolin3d/${file} SYMBOLIC)
  endforeach()
  foreach(program first-scene first-sound)
    list(POP_FRONT links link)
    run("Compiling ${program}" ${MAKE_PROGRAM} -C ${build} examples/CMakeFiles/${program}.dir/${program}/main.cpp.o)
    run("Linking ${program}" sh -c "cd '${build}' && ${link}")
  endforeach()
  # Every header the install gives, by the command the first example is
  # compiled with (the strict warnings, the include folders a sub-project
  # gives): one file includes them all, compiled for its diagnostics only by
  # the build's compiler and by the other of gcc and clang where installed.
  file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/source ${SOURCE_DIR}/source/*.h)
  list(SORT headers)
  set(text "#include \"lib/Tavolin.Version.h\"\n")
  foreach(header ${headers})
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${WORK_DIR}/every_header.cpp "${text}")
  set(compilers ${CXX_COMPILER})
  file(REAL_PATH ${CXX_COMPILER} own)
  foreach(name clang++ g++)
    find_program(other ${name} NO_CACHE)
    if(other)
      file(REAL_PATH ${other} found)
      if(NOT found STREQUAL own)
        list(APPEND compilers ${other})
      endif()
    endif()
    unset(other)
  endforeach()
  foreach(compiler ${compilers})
    run("Compiling every header with ${compiler}" ${PYTHON} ${SOURCE_DIR}/tests/install/example_files.py compile-as
        ${build}/compile_commands.json first-scene/main.cpp ${WORK_DIR}/every_header.cpp ${compiler})
    message(STATUS "${OUTPUT}")
  endforeach()
  set(programs ${build}/examples)
else()
  message(FATAL_ERROR "ROUTE is install or subproject, not \"${ROUTE}\"")
endif()

# Without a display, whatever the test's environment has.
set(picture ${WORK_DIR}/house.png)
run("Running the example" ${CMAKE_COMMAND} -E env --unset=DISPLAY
    ${programs}/first-scene ${SOURCE_DIR}/examples/first-scene/house.obj ${picture})
string(FIND "${OUTPUT}" "Tavolin3D ${VERSION}\n" at)
require("at;GREATER;-1" "the example does not say version ${VERSION}:\n${OUTPUT}")
run("Checking the picture" ${PYTHON} ${SOURCE_DIR}/tests/install/example_files.py house ${picture})

set(tone ${WORK_DIR}/tone.wav)
run("Writing a sound" ${PYTHON} ${SOURCE_DIR}/tests/install/example_files.py tone ${tone})
run("Playing the sound" ${CMAKE_COMMAND} -E env TAVOLIN_AUDIO_OUTPUT=nosound_nrt XDG_DATA_HOME=${WORK_DIR}/data
    ${programs}/first-sound ${tone})
string(FIND "${OUTPUT}" "${tone}: 250 ms" at)
require("at;GREATER;-1" "first-sound does not give the sound's length:\n${OUTPUT}")

file(REMOVE_RECURSE ${WORK_DIR})
