# Warnings and Qt safety defines shared by every target: link grabwell_options.
add_library(grabwell_options INTERFACE)
target_compile_options(grabwell_options INTERFACE -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
                       -Wcast-qual)
# The CI build (run-tests with CI set) fails on any warning.
option(GRABWELL_WERROR "Treat warnings as errors" OFF)
if(GRABWELL_WERROR)
  target_compile_options(grabwell_options INTERFACE -Werror)
endif()
target_compile_definitions(grabwell_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_STRICT_ITERATORS
  QT_NO_KEYWORDS
  GRABWELL_VERSION="${PROJECT_VERSION}")
target_include_directories(grabwell_options INTERFACE ${CMAKE_SOURCE_DIR}/src)

option(GRABWELL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(GRABWELL_SANITIZE)
  # Undefined behaviour fails the test that meets it instead of scrolling past.
  # -O1 -g1 (after the build type's flags) builds in far less time than -O2 -g
  # and keeps line numbers in the reports.
  target_compile_options(grabwell_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer -O1 -g1)
  target_link_options(grabwell_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# ThreadSanitizer, for the tests whose classes share state across threads
# (run-tests builds only those, in build-tsan/). Not with GRABWELL_SANITIZE:
# the two runtimes do not go together.
option(GRABWELL_TSAN "Build with ThreadSanitizer (clang)" OFF)
if(GRABWELL_TSAN)
  if(GRABWELL_SANITIZE)
    message(FATAL_ERROR "GRABWELL_TSAN and GRABWELL_SANITIZE exclude each other")
  endif()
  target_compile_options(grabwell_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1 -g1)
  target_link_options(grabwell_options INTERFACE -fsanitize=thread)
endif()

# libFuzzer targets in fuzz/ (clang only); every library gets coverage
# instrumentation so that the fuzzers can steer by it.
option(GRABWELL_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
if(GRABWELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "GRABWELL_FUZZ needs clang (CXX=clang++)")
  endif()
  target_compile_options(grabwell_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# grabwell_add_test(name SOURCES a.cpp ... LIBS lib ... [LABELS label ...]): one Qt Test
# executable, run offscreen. The labels (ctest -L): unit, the default; e2e for a test that
# starts INN, nginx or the real program as a process; slow for one over about 10 s.
function(grabwell_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE grabwell_options grabwell_testsupport Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS "${T_LABELS}")
endfunction()
