# Helpers shared by every module's CMakeLists.

# Adds every immediate subfolder of the current source folder that has a
# CMakeLists.txt, so a new module only needs its own folder.
function(tessavane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tessavane_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [RUN_SERIAL])
# One GoogleTest executable; each test case becomes its own CTest test.
# RUN_SERIAL: its cases run with no other test beside them (real-time sound).
function(tessavane_test)
  cmake_parse_arguments(T "RUN_SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # An empty value would vanish from the list and shift the names after it.
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# tessavane_fuzz(NAME name SOURCES ... LIBS ... CORPUS dir [DICT file])
# With TESSAVANE_FUZZ and clang: a libFuzzer binary, listed with its corpus and
# dictionary in fuzz_targets.txt for scripts/fuzz.sh. Always: a plain runner
# that feeds every file of the seed corpus to the target, run by CTest.
function(tessavane_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME}_corpus ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/corpus_runner.cpp)
  target_link_libraries(${F_NAME}_corpus PRIVATE ${F_LIBS})
  if(TESSAVANE_TESTS)
    add_test(NAME fuzz_corpus.${F_NAME} COMMAND ${F_NAME}_corpus ${F_CORPUS})
    set_tests_properties(fuzz_corpus.${F_NAME} PROPERTIES TIMEOUT 120)
  endif()
  if(TESSAVANE_FUZZ)
    add_executable(${F_NAME}_fuzz ${F_SOURCES})
    target_link_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME}_fuzz PRIVATE ${F_LIBS})
    set_property(GLOBAL APPEND PROPERTY TESSAVANE_FUZZ_TARGETS "${F_NAME}\t$<TARGET_FILE:${F_NAME}_fuzz>\t${F_CORPUS}\t${F_DICT}")
  endif()
endfunction()

# tessavane_bench(NAME name SOURCES ... LIBS ...)
function(tessavane_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
