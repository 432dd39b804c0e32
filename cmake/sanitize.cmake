# TESSAVANE_SANITIZE=address,undefined or thread: the whole build, tests and the
# programs the tests start, instrumented. Every executable carries the run-time
# options it needs (see sanitizer_options.cpp), so `ctest` alone checks them and
# a child process started with a bare environment is checked the same way.
set(TESSAVANE_SANITIZE "" CACHE STRING "Sanitizers for the whole build: address,undefined or thread (empty: none)")
set_property(CACHE TESSAVANE_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(TESSAVANE_SANITIZE)
  if(NOT TESSAVANE_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "TESSAVANE_SANITIZE must be address,undefined or thread, not ${TESSAVANE_SANITIZE}")
  endif()
  add_compile_options(-fsanitize=${TESSAVANE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TESSAVANE_SANITIZE})

  add_library(tessavane_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
  target_compile_definitions(tessavane_sanitizer_options PRIVATE
    TESSAVANE_TSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp")
  if(TESSAVANE_SANITIZE MATCHES undefined)
    add_compile_options(-fno-sanitize-recover=undefined)
    target_compile_definitions(tessavane_sanitizer_options PRIVATE TESSAVANE_SANITIZE_UNDEFINED)
  endif()
  # Static libraries get a copy too; the linker takes the executable's own.
  link_libraries(tessavane_sanitizer_options)
endif()
