# Debian packages of the install components, built by CPack (`make package`
# configures a tree of its own for the prefix /usr and runs cpack there):
#   kelvra          the programs, the word list, the manual pages, the bash completion
#   libkelvra-dev   the headers, the static libraries, the C shared libraries,
#                   the CMake package and the pkg-config files
#   python3-kelvra  the Python package, where the build made it
# The libraries and the Python package find the word list of the kelvra
# package (../share/kelvra/ from their folder), so both depend on it at
# exactly this version; the shared libraries each package links against come
# from dpkg-shlibdeps (dpkg-dev), which needs file(1) too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VENDOR Kelvra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(CPACK_PACKAGE_CONTACT "Kelvra maintainers <maintainers@kelvra.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install into the staging folder through DESTDIR, so that what is written
# at install time (the pkg-config files) names the prefix, not the staging
# folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared libraries get a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(kelvra_package_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_COMPONENTS_ALL programs dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kelvra)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
"context-mixing file compressor and archiver for English text and general data
KelvraCC and Kelvra pack files and folders into archives: every bit is
coded by an arithmetic coder whose probability comes from dozens of context
models, a trained mixer and refinement tables; text first passes a word
dictionary transform. The two programs are tuned differently and read only
their own archives. Large inputs are coded in blocks on every core.
.
This package holds both programs, the word list they need, their manual
pages and their bash completion.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkelvra-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "kelvra (= ${kelvra_package_version})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files of the Kelvra compressor library
The compressor of KelvraCC and Kelvra as a C++ library (static, one per
variant) and as a C interface (libkelvracc_c and libkelvra_c, shared),
with the headers, the CMake package (find_package(Kelvra)) and the
pkg-config files kelvracc.pc and kelvra.pc.")

if(KELVRA_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  execute_process(COMMAND ${KELVRA_PYTHON_EXECUTABLE} -c
      "import sys; print('%d.%d' % sys.version_info[:2]); print('%d.%d' % (sys.version_info[0], sys.version_info[1] + 1))"
      OUTPUT_VARIABLE kelvra_python_versions OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" kelvra_python_versions "${kelvra_python_versions}")
  list(GET kelvra_python_versions 0 kelvra_python_version)
  list(GET kelvra_python_versions 1 kelvra_python_next)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kelvra)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The compiled modules are for this interpreter's version only.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${kelvra_python_version}), python3 (<< ${kelvra_python_next}), kelvra (= ${kelvra_package_version})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"Python interface of the Kelvra compressor
The module kelvra compresses and decompresses KelvraCC and Kelvra archives
in the shape of the standard lzma and bz2 modules: compress and decompress,
file objects for tarfile, incremental compressor and decompressor objects,
and an Archive class for the archives of the programs.")
endif()

include(CPack)
