# Helpers that keep each folder's CMakeLists short: a folder's sources are its *.cpp files,
# so adding a file needs no build edit.

# vemar_add_library(NAME DIR dir [DIRS dir ...] [PUBLIC_LIBS ...])
# A static library of the *.cpp files directly in DIR (and in each of DIRS: a large subsystem keeps
# one folder per concern in one library); an interface library while the folders hold none.
function(vemar_add_library name)
  cmake_parse_arguments(ARG "" "DIR" "DIRS;PUBLIC_LIBS" ${ARGN})
  set(_sources)
  foreach(_dir IN LISTS ARG_DIR ARG_DIRS)
    file(GLOB _dir_sources CONFIGURE_DEPENDS "${_dir}/*.cpp" "${_dir}/*.h" "${_dir}/*.qrc")
    list(APPEND _sources ${_dir_sources})
  endforeach()
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  else()
    add_library(${name} INTERFACE ${_sources})
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# vemar_add_tests(DIR dir LIBS ... [LABELS ...] [ISOLATED program ...])
# One GoogleTest executable per *_test.cpp file in DIR, named after the file and registered as one
# ctest case: starting a sanitized program costs far more than most of its cases, so a program runs
# all its cases in one process (its own output names every case and failure). Programs listed
# after ISOLATED exercise process-wide state that only a fresh process shows (the tile allocator's
# first block, the swap file's first slot): each of their cases runs in a process of its own.
function(vemar_add_tests)
  cmake_parse_arguments(ARG "" "DIR" "LIBS;LABELS;ISOLATED" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
  foreach(_src IN LISTS _tests)
    get_filename_component(_name "${_src}" NAME_WE)
    add_executable(${_name} "${_src}")
    target_link_libraries(${_name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_include_directories(${_name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    if(_name IN_LIST ARG_ISOLATED)
      gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}")
    else()
      add_test(NAME ${_name} COMMAND ${_name} --gtest_brief=1)
      if(ARG_LABELS)
        set_tests_properties(${_name} PROPERTIES LABELS "${ARG_LABELS}")
      endif()
    endif()
  endforeach()
endfunction()

# vemar_add_stress_tests(DIR dir LIBS ...)
# Threaded stress tests in DIR's */tsan/ folders, each registered twice, as the plug-in host's
# threaded tests are: as "<program>", unlabelled, for the AddressSanitizer run (which leaves out
# the label tsan), and as "<program>.all" with the label tsan for the ThreadSanitizer run. Both are
# registered without discovery, so the script finds the programs by their label before anything
# is built.
function(vemar_add_stress_tests)
  cmake_parse_arguments(ARG "" "DIR" "LIBS" ${ARGN})
  file(GLOB _stress_tests CONFIGURE_DEPENDS "${ARG_DIR}/tsan/*_test.cpp" "${ARG_DIR}/*/tsan/*_test.cpp")
  foreach(_src IN LISTS _stress_tests)
    get_filename_component(_name "${_src}" NAME_WE)
    add_executable(${_name} "${_src}")
    target_link_libraries(${_name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_include_directories(${_name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    add_test(NAME ${_name} COMMAND ${_name} --gtest_brief=1)
    add_test(NAME ${_name}.all COMMAND ${_name})
    set_tests_properties(${_name}.all PROPERTIES LABELS tsan)
  endforeach()
endfunction()

# vemar_add_bundled_resources(DIR dir)
# The test programs of DIR carry the resource bundle (the default CMYK profile and the other
# bundled data).
function(vemar_add_bundled_resources)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
  foreach(_src IN LISTS _tests)
    get_filename_component(_name "${_src}" NAME_WE)
    target_sources(${_name} PRIVATE "${PROJECT_SOURCE_DIR}/resources/resources.qrc")
  endforeach()
endfunction()

# vemar_add_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir)
# A fuzz target defines LLVMFuzzerTestOneInput. With VEMAR_FUZZ (clang) it becomes a libFuzzer
# program; in every other build a replay program runs each file of the corpus through it as
# one ctest case, so the corpus is checked under the sanitizers on every test run.
function(vemar_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(VEMAR_FUZZ)
    add_executable(fuzz_${ARG_NAME} ${ARG_SOURCES})
    target_compile_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${ARG_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${ARG_NAME} PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY VEMAR_FUZZ_TARGETS ${ARG_NAME})
  else()
    add_executable(fuzz_${ARG_NAME}_replay ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp")
    target_link_libraries(fuzz_${ARG_NAME}_replay PRIVATE ${ARG_LIBS})
    add_test(NAME fuzz_${ARG_NAME}_replay COMMAND fuzz_${ARG_NAME}_replay "${ARG_CORPUS}")
    set_tests_properties(fuzz_${ARG_NAME}_replay PROPERTIES LABELS fuzz)
  endif()
endfunction()
