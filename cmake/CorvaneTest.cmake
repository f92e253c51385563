# corvane_add_test(<name> LABELS <label>... SOURCES <file>... [LIBS <target>...])
# One GoogleTest executable; every test case becomes its own CTest test carrying the labels, so
# `ctest -L fastboot` runs one capability alone.
find_package(GTest REQUIRED)
include(GoogleTest)


function(corvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # GoogleTest's headers, compiled once for every suite of the build.
  if(NOT TARGET corvane_gtest_pch)
    corvane_pch_host(corvane_gtest_pch
      HEADERS <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <filesystem> <functional> <thread>
      LIBS GTest::gtest GTest::gmock)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CORVANE_SOURCE_ROOT})
  corvane_use_pch(${name} corvane_gtest_pch)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "CORVANE_TIME_SCALE=0.02")
endfunction()
