# `cmake --install <build> [--prefix DIR]` (CMAKE_INSTALL_PREFIX, /usr/local by default): the
# program, the simulator, a desktop entry with its icon, and the udev rules for the modem. The
# helper programs have no place of their own: the program carries them embedded and unpacks them
# into its private work folder when it runs.
install(TARGETS corvane corvane-modemsim RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/resources/pictures/corvane.png
        DESTINATION share/icons/hicolor/256x256/apps)
# Always lib/, never a multiarch library folder: udev reads <prefix>/lib/udev/rules.d.
install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/60-corvane.rules DESTINATION lib/udev/rules.d)
# The entry names the program by its installed path, which only the install step knows (--prefix
# may differ from the configured prefix).
install(CODE "set(CORVANE_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/resources/desktop/corvane.desktop.in\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/CorvaneDesktopEntry.cmake)
