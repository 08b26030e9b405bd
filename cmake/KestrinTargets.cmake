# Shared helpers for Kestrin's own targets.

# Warnings as errors for our own code only (third-party headers come in as SYSTEM).
function(kestrin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-error=deprecated-declarations)
endfunction()

# kestrin_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(kestrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kestrin_warnings(${name})
endfunction()

# kestrin_test(NAME LABELS unit|desktop|agent SOURCES ... LIBS ... [ENVIRONMENT ...] [TIMEOUT s])
# One GoogleTest executable, registered as one CTest test with the given labels.
function(kestrin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kestrin_test_support ${ARG_LIBS})
  kestrin_warnings(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(cmd $<TARGET_FILE:${name}> ${ARG_ARGS})
  if("desktop" IN_LIST ARG_LABELS)
    set(cmd bash "${PROJECT_SOURCE_DIR}/scripts/desktop-session.sh" run -- ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "KESTRIN_SOURCE_DIR=${PROJECT_SOURCE_DIR};KESTRIN_BUILD_DIR=${PROJECT_BINARY_DIR};KESTRIN_CODEX=${KESTRIN_CODEX};${ARG_ENVIRONMENT}")
endfunction()

# kestrin_test_part(NAME OF program FILTER gtest-filter TIMEOUT s): the tests of a kestrin_test
# program that FILTER picks, as a CTest test of their own with the program's labels, environment
# and session, so that a long group has a limit of its own (the program's own entry leaves it out
# through its ARGS).
function(kestrin_test_part name)
  cmake_parse_arguments(ARG "" "OF;FILTER;TIMEOUT" "" ${ARGN})
  get_test_property(${ARG_OF} LABELS labels)
  get_test_property(${ARG_OF} ENVIRONMENT environment)
  set(cmd $<TARGET_FILE:${ARG_OF}> --gtest_filter=${ARG_FILTER})
  if("desktop" IN_LIST labels)
    set(cmd bash "${PROJECT_SOURCE_DIR}/scripts/desktop-session.sh" run -- ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
endfunction()
