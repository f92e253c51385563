# Headers that many targets include, compiled once per build and shared: a host target holds the
# compiled header and every user takes it with target_precompile_headers(REUSE_FROM). The host is
# an executable built with the same flags as its users, since a compiler ignores a precompiled
# header made with other flags (it then reads the headers as usual: slower, never wrong).
#   corvane_pch_host(<host> HEADERS <header>... [LIBS <target>...])
#   corvane_use_pch(<target> <host>)
# The test suites share one host for GoogleTest; the window's targets can add one for Qt the
# same way. -DCORVANE_PCH=OFF builds without any.
option(CORVANE_PCH "Precompile the headers that many targets include" ON)

function(corvane_pch_host host)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT CORVANE_PCH)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${host}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
  add_executable(${host} ${source})
  target_link_libraries(${host} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${host} PRIVATE ${ARG_HEADERS})
endfunction()

function(corvane_use_pch target host)
  if(CORVANE_PCH AND TARGET ${host})
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()
