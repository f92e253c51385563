# Compiles through ccache when it is installed and no other launcher was chosen, so that a
# rebuild of unchanged sources (another work tree of the same tree, a second CI run on the same
# machine) costs a cache look-up. Precompiled headers need the sloppiness below to be cached.
# -DCORVANE_CCACHE=OFF compiles without it.
option(CORVANE_CCACHE "Compile through ccache when it is installed" ON)

find_program(CORVANE_CCACHE_PROGRAM ccache)
find_program(CORVANE_ENV_PROGRAM env)
if(CORVANE_CCACHE AND CORVANE_CCACHE_PROGRAM AND CORVANE_ENV_PROGRAM)
  set(launcher ${CORVANE_ENV_PROGRAM}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CORVANE_CCACHE_PROGRAM})
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${launcher})
    endif()
  endforeach()
endif()
