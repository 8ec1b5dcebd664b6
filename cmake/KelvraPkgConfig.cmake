# Run at install time (install(CODE) in the top CMakeLists.txt): writes the
# pkg-config file KELVRA_PC_TEMPLATE, with the prefix the tree is being
# installed into, to lib/pkgconfig/ below it. So `cmake --install --prefix`,
# DESTDIR and the Debian packages each get a file that names their own
# prefix. KELVRA_PC_TEMPLATE, KELVRA_PC_FILE and KELVRA_PC_LIBDIR are set by
# the caller.
string(REGEX REPLACE "(.)/+$" "\\1" KELVRA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${KELVRA_PC_TEMPLATE}" "${KELVRA_PC_FILE}" @ONLY)
file(INSTALL "${KELVRA_PC_FILE}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${KELVRA_PC_LIBDIR}/pkgconfig")
