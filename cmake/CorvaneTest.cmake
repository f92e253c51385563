# corvane_add_test(<name> LABELS <label>... SOURCES <file>... [LIBS <target>...] [TIMEOUT <s>]
#                  [TIME_SCALE <factor>] [PROPERTIES <CTest property> <value>...] [NO_THREADS]
#                  [SLOW])
# One GoogleTest executable; every test case becomes its own CTest test carrying the labels, so
# `ctest -L fastboot` runs one capability alone. A suite marked NO_THREADS starts no thread, so
# ThreadSanitizer has nothing to check in it: the thread build leaves it out. A suite marked SLOW
# has cases that wait out whole updates on the scaled clock: CTest starts them before the others,
# so that no long case is left running alone at the end of a run (on a fresh build CTest has no
# times of its own to go by).
find_package(GTest REQUIRED)
include(GoogleTest)

# Every wait of the program for a device's reply lasts at least min(its time-out, this) of wall
# time (platform/reply_wait.h): the scaled clock makes the time-outs a few milliseconds, which a
# loaded machine takes away from the simulated device; a test of a time-out itself lifts it.
set(CORVANE_TEST_REPLY_FLOOR_MS 1000 CACHE STRING "Wall-time floor of the tests' reply waits (ms)")


function(corvane_add_test name)
  cmake_parse_arguments(ARG "NO_THREADS;SLOW" "TIMEOUT;TIME_SCALE" "LABELS;SOURCES;LIBS;PROPERTIES"
                        ${ARGN})
  if(ARG_NO_THREADS AND CORVANE_SANITIZE STREQUAL "thread")
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_TIME_SCALE)
    set(ARG_TIME_SCALE 0.02)
  endif()
  # GoogleTest's headers, compiled once for every suite of the build. Suites on Qt are compiled
  # as position-independent code, as Qt asks, so they share a compiled header of their own that
  # also holds Qt's core headers.
  set(pch_headers <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <filesystem> <functional>
                  <thread>)
  set(qt_libs ${ARG_LIBS})
  list(FILTER qt_libs INCLUDE REGEX "^Qt6::")
  if(qt_libs)
    set(pch corvane_gtest_qt_pch)
    list(APPEND pch_headers <QtCore/QtCore>)
  else()
    set(pch corvane_gtest_pch)
  endif()
  if(NOT TARGET ${pch})
    corvane_pch_host(${pch} HEADERS ${pch_headers} LIBS GTest::gtest GTest::gmock ${qt_libs})
    if(TARGET ${pch})
      target_compile_options(${pch} PRIVATE -Og)  # as the suites that use it, below
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # The suites' own code is compiled for debugging rather than speed: the program's folders keep
  # the build's optimisation, and the suites build a tenth (ThreadSanitizer) to a third (plain)
  # faster.
  target_compile_options(${name} PRIVATE -Og)
  # A suite's files compile as one however many they are (CORVANE_UNITY): they share GoogleTest's
  # heavy templates.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CORVANE_SOURCE_ROOT})
  corvane_use_pch(${name} ${pch})
  if(ARG_SLOW)
    list(APPEND ARG_PROPERTIES COST 100)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "CORVANE_TIME_SCALE=${ARG_TIME_SCALE}"
               ENVIRONMENT_MODIFICATION "CORVANE_REPLY_FLOOR_MS=set:${CORVANE_TEST_REPLY_FLOOR_MS}"
               ${ARG_PROPERTIES})
endfunction()
