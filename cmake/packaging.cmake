# Debian packages: `cpack -G DEB` in the build tree writes one package per
# install component but the Python one:
#   libquirebind1     the shared library (lib), with a shlibs file naming its SONAME
#   libquirebind-dev  header, libquirebind.so, pkg-config and CMake files (dev)
#   quirebind         the program, its man page and bash completion (program)
# Dependencies on system libraries come from dpkg-shlibdeps; those between
# the packages from the components' dependencies, at the same version. The
# program has the library's code linked in and needs no library package.
set(CPACK_PACKAGE_NAME quirebind)
set(CPACK_PACKAGE_VENDOR "quirebind")
set(CPACK_PACKAGE_CONTACT "quirebind developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package has its own synopsis, the first line of its description; an
# empty common summary keeps CPack from putting one line above all three.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL lib dev program)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # in the package holding the library
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(_qb_summary "library that joins PDF files")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libquirebind${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIB_DESCRIPTION "${_qb_summary}
quirebind counts the pages of PDF files and merges PDF files, in order, \
into one new PDF 1.4 file, through a C interface of seven functions.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquirebind-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_DEV_DESCRIPTION "${_qb_summary} - development files
The header quirebind.h, the link libquirebind.so, the pkg-config file and \
the CMake package (find_package(quirebind)).")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quirebind)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "merge PDF files and count their pages
The command-line program of the quirebind library: quirebind merge joins \
PDF files in order, quirebind pages prints their page counts.")

include(CPack)
