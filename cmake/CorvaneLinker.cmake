# Links with lld when the compiler can use it: each build links some sixty test and program
# executables, and lld links one in a quarter of the time the default linker takes.
# -DCORVANE_LLD=OFF links with the compiler's default.
option(CORVANE_LLD "Link with lld when the compiler accepts it" ON)

if(CORVANE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld CORVANE_HAVE_LLD)
  if(CORVANE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
