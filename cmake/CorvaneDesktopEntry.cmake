# Install-time step of CorvaneInstall.cmake: writes share/applications/corvane.desktop from its
# template, with the program's path below the prefix the install runs with.
set(CORVANE_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/bin/corvane")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/corvane.desktop")
message(STATUS "Installing: ${entry}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
file(READ "${CORVANE_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" content @ONLY)
file(WRITE "${entry}" "${content}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
