# ondrel_library(TARGET [DEPENDS lib...]): a static library of every .cpp in the
# current folder, with our warnings; include paths are relative to the top.
function(ondrel_library target)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ONDREL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
endfunction()

# Every suite has a time limit, so a test that hangs fails the suite instead
# of holding up the whole run; the tests' own waits have shorter deadlines.
# The default is generous for the 2-core CI machine; a suite that needs more
# names its own (TIMEOUT seconds).
set(ONDREL_SUITE_TIMEOUT 1800 CACHE STRING "Seconds a test suite may run before CTest stops it")

# UndefinedBehaviorSanitizer's pointer checks (null, alignment, dynamic type,
# object size) on every access made a quarter of the test programs' compile
# time, most of it in GoogleTest's and GoogleMock's inline code, and slowed
# the tests' own loops over pixels and the simulated scanner's model. Code of
# the tests (ONDREL_TEST_CHECKS: the test programs, their support library,
# the simulated scanner and the test tools' own sources) keeps the arithmetic
# checks, and AddressSanitizer still checks each of its accesses; the code
# under test keeps every check.
if(ONDREL_SANITIZE)
  set(ONDREL_TEST_CHECKS -fno-sanitize=null,alignment,vptr,object-size)
endif()
# The sanitizer builds compile the test programs' own code without
# optimisation: the tests spend their time in the code under test, which
# keeps its -O1, and at -O0 the sanitizers' checks in GoogleTest's and
# GoogleMock's inline code compile in half the time.
if(ONDREL_SANITIZE OR ONDREL_TSAN)
  set(ONDREL_TEST_CODE_OPTIONS -O0 ${ONDREL_TEST_CHECKS})
endif()

# ondrel_compile_alone(SOURCE...): sources of the current folder whose names
# local to the file clash with those of another source of their target; the
# unity build compiles them on their own.
function(ondrel_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# ondrel_test_executable(TARGET SOURCE...): a test program, its sources
# compiled in batches (a unity build): every test file includes GoogleTest,
# GoogleMock and the headers of what it tests, whose parsing and inline code
# cost most of its compile time, once per batch rather than once per file.
# Batches of sixteen files compile in two thirds of the processor time of
# batches of eight. Names local to a test file (anonymous namespaces, statics) must therefore
# differ between the files of a suite. g++ takes a batch's sources for
# headers and would warn of every fixture in an anonymous namespace.
function(ondrel_test_executable exe)
  add_executable(${exe} ${ARGN})
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(${exe} PRIVATE ${ONDREL_WARNINGS} -Wno-subobject-linkage ${ONDREL_TEST_CODE_OPTIONS})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${exe} PRIVATE ondrel_testsupport GTest::gmock GTest::gtest_main)
endfunction()

# ondrel_suite_command(VARIABLE SHARDS COMMAND...): COMMAND, which runs a
# suite, or with SHARDS (a count; empty: none) COMMAND run by
# tests/support/shards.sh as that many shards at once. A suite that mostly
# waits out the time-outs it checks would otherwise hold one of CTest's
# places, and so a core, while it waits.
function(ondrel_suite_command variable shards)
  if(shards)
    set(${variable} sh ${CMAKE_SOURCE_DIR}/tests/support/shards.sh ${shards} ${ARGN} PARENT_SCOPE)
  else()
    set(${variable} ${ARGN} PARENT_SCOPE)
  endif()
endfunction()

# ondrel_test_suite(FOLDER [NESTED] [TIMEOUT seconds] [SHARDS count] [DEPENDS lib...]):
# one test executable of every .cpp in tests/FOLDER (with NESTED also those of
# its sub-folders, one level down, for a subsystem tested folder by folder), run
# by CTest under the label FOLDER; with SHARDS its tests run as that many
# shards side by side (ondrel_suite_command). The ThreadSanitizer build
# (ONDREL_TSAN) defines only the threaded tests (below) instead.
function(ondrel_test_suite folder)
  if(ONDREL_TSAN)
    return()
  endif()
  cmake_parse_arguments(ARG "NESTED" "TIMEOUT;SHARDS" "DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ONDREL_SUITE_TIMEOUT})
  endif()
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(ARG_NESTED)
    # A sub-folder with a CMakeLists.txt builds itself (a library the suite
    # links): its sources are not tests.
    file(GLOB subfolders LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*)
    foreach(subfolder ${subfolders})
      if(IS_DIRECTORY ${subfolder} AND NOT EXISTS ${subfolder}/CMakeLists.txt)
        list(APPEND patterns ${subfolder}/*.cpp)
      endif()
    endforeach()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(NOT sources)
    return()
  endif()
  set(exe test_${folder})
  ondrel_test_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPENDS})
  ondrel_suite_command(command "${ARG_SHARDS}" $<TARGET_FILE:${exe}>)
  add_test(NAME ${folder} COMMAND ${command})
  set_tests_properties(${folder} PROPERTIES LABELS ${folder} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "ONDREL_IMGTOOL=$<TARGET_FILE:imgtool>;ONDREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};ONDREL_SOURCES_DIR=${ONDREL_SOURCES_DIR};ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1")
  ondrel_test_runtime_dir(${folder})
endfunction()

# ondrel_test_runtime_dir(TEST): TEST's own XDG_RUNTIME_DIR. The servers a
# suite starts register their sockets there, so suites that run at the same
# time never find each other's server under the bundle they share.
# ondrel_split_test(TEST PART FILTER): the GoogleTest tests FILTER of TEST run
# as a test of their own, TEST_PART, with TEST's environment and limits and a
# runtime folder of its own; TEST runs the rest. A suite with one long table
# then keeps two cores busy instead of one.
function(ondrel_split_test test part filter)
  get_test_property(${test} ENVIRONMENT environment)
  get_test_property(${test} TIMEOUT timeout)
  get_test_property(${test} LABELS labels)
  set(split ${test}_${part})
  add_test(NAME ${split} COMMAND test_${test})
  set_tests_properties(${split} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT ${timeout} LABELS "${labels}")
  ondrel_test_runtime_dir(${split})
  set_property(TEST ${split} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=${filter}")
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-${filter}")
endfunction()

function(ondrel_test_runtime_dir test)
  set(runtime ${CMAKE_BINARY_DIR}/tests/runtime/${test})
  file(MAKE_DIRECTORY ${runtime})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "XDG_RUNTIME_DIR=${runtime}")
endfunction()

# ondrel_threaded_tests(FOLDER [TIMEOUT seconds] [SHARDS count] FILES file... DEPENDS lib...):
# the test files of tests/FOLDER that run threads. The folder's suite runs
# them like any other; the ThreadSanitizer build (ONDREL_TSAN, build/tsan in
# `make test`) makes them an executable of their own, test_FOLDER, labelled
# FOLDER and "threads" and built by the target threaded_tests, so only what
# is threaded is built twice. DEPENDS names only what these files need, to
# keep that build small.
function(ondrel_threaded_tests folder)
  if(NOT ONDREL_TSAN)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;SHARDS" "FILES;DEPENDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ONDREL_SUITE_TIMEOUT})
  endif()
  list(TRANSFORM ARG_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/)
  set(exe test_${folder})
  ondrel_test_executable(${exe} ${ARG_FILES})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPENDS})
  add_dependencies(threaded_tests ${exe})
  # Without address-space randomisation: ThreadSanitizer's fixed memory layout
  # fails on kernels that randomise mmap with more bits than it expects.
  ondrel_suite_command(command "${ARG_SHARDS}" setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R $<TARGET_FILE:${exe}>)
  add_test(NAME ${folder} COMMAND ${command})
  set_tests_properties(${folder} PROPERTIES LABELS "${folder};threads" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "ONDREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  ondrel_test_runtime_dir(${folder})
endfunction()

# ondrel_lua_chunk(SOURCE OUTPUT): compiles the Lua script SOURCE with
# ondrel-luac into the precompiled chunk OUTPUT (a ".vxr" file) at build
# time; a target that lists OUTPUT among its sources or dependencies gets it.
function(ondrel_lua_chunk source output)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ondrel-luac -o ${output} ${source}
    DEPENDS ${source} ondrel-luac VERBATIM)
endfunction()

# ondrel_open_on_first_use(TARGET DEFINE PREFIX LIBRARY): TARGET opens the
# system library LIBRARY (e.g. "xml2") of the pkg-config module found under
# PREFIX with platform::SystemLibrary when a feature first needs it, rather
# than linking it, so programs that never use that feature never load it.
# TARGET gets the module's headers and DEFINE="<soname>", the soname of the
# library file the module names, so the headers match the library opened.
function(ondrel_open_on_first_use target define prefix library)
  set(file "")
  foreach(candidate ${${prefix}_LINK_LIBRARIES})
    if(candidate MATCHES "/lib${library}\\.so$")
      set(file ${candidate})
    endif()
  endforeach()
  if(file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    string(REGEX MATCH "SONAME +([^ \n]+)" found "${dump}")
  endif()
  if(NOT file OR failed OR NOT found)
    message(FATAL_ERROR "no soname for the library ${library} of ${prefix}")
  endif()
  target_include_directories(${target} SYSTEM PRIVATE ${${prefix}_INCLUDE_DIRS})
  target_compile_definitions(${target} PRIVATE ${define}="${CMAKE_MATCH_1}")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
