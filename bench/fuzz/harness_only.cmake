# Injected with -DCMAKE_PROJECT_INCLUDE into a plain clang tree (TESSAVANE_FUZZ=OFF) by
# `scripts/fuzz.sh --before-after`: gives every fuzz harness a libFuzzer twin in which only
# the harness's own files carry -fsanitize=fuzzer,address,undefined and the project's
# libraries stay uninstrumented. That is how fuzz builds were made before the whole tree was
# instrumented, kept only to measure how much the fuzzers saw then.
# Twins are made at the end of the top-level folder, once every <name>_corpus runner exists.

function(tessavane_harness_only_targets dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tessavane_harness_only_targets(${sub} below)
    list(APPEND here ${below})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

function(tessavane_harness_only_twins)
  tessavane_harness_only_targets(${PROJECT_SOURCE_DIR}/fuzz targets)
  list(FILTER targets INCLUDE REGEX "_corpus$")
  if(NOT targets)
    message(FATAL_ERROR "harness_only.cmake: no fuzz corpus runner found under fuzz/")
  endif()
  foreach(runner IN LISTS targets)
    string(REGEX REPLACE "_corpus$" "" name ${runner})
    get_target_property(sources ${runner} SOURCES)
    get_target_property(source_dir ${runner} SOURCE_DIR)
    get_target_property(libs ${runner} LINK_LIBRARIES)
    list(FILTER sources EXCLUDE REGEX "corpus_runner\\.cpp$")
    list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
    add_executable(${name}_fuzz ${sources})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzz PRIVATE ${libs})
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/harness_only)
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tessavane_harness_only_twins)
