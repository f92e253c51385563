# Install-time step of CorvaneInstall.cmake: writes share/applications/corvane.desktop from its
# template, with the program's path below the prefix the install runs with.
set(program "${CMAKE_INSTALL_PREFIX}/bin/corvane")
# TryExec is a plain string value: only its backslashes are escaped.
string(REPLACE "\\" "\\\\" CORVANE_INSTALLED_PROGRAM "${program}")
# Exec is a command line: the path is one quoted argument (a prefix may hold blanks), in which a
# backslash, double quote, backquote and dollar sign are escaped; the value's backslashes are then
# escaped once more as in every string value, and a percent sign is doubled (no field code).
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(CORVANE_EXEC_COMMAND "\"${quoted}\"")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/corvane.desktop")
message(STATUS "Installing: ${entry}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications")
file(READ "${CORVANE_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" content @ONLY)
file(WRITE "${entry}" "${content}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
