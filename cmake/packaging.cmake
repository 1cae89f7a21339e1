# Debian packages: `cpack -G DEB` in a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (GNUInstallDirs then gives Debian's multiarch
# libdir) writes one package per install component:
#   libquirebind1      the shared library (lib), with its shlibs file and an
#                      ldconfig trigger
#   libquirebind-dev   header, libquirebind.so, pkg-config and CMake files (dev)
#   quirebind          the program, its compressed man page and its bash
#                      completion (program); it has the library's code
#                      linked in and needs no library package
#   python3-quirebind  the Python package (python), for every architecture:
#                      it finds the library on the system's library path
# Each holds /usr/share/doc/<package>/copyright, in Debian's machine-readable
# form with the licence of LICENSE, and changelog.gz (cmake/deb/changelog).
# The binaries are stripped and no debug package is made. No package has a
# maintainer script or a conffile, so that removing one removes all it
# installed and leaves nothing for a purge.
set(QB_CONTACT "quirebind developers <devel@quirebind.org>")

set(_qb_deb_dir ${PROJECT_SOURCE_DIR}/cmake/deb)
set(_qb_deb_build ${PROJECT_BINARY_DIR}/deb)
set(_qb_lib_package libquirebind${PROJECT_VERSION_MAJOR})
set(_qb_packages lib ${_qb_lib_package} dev libquirebind-dev program quirebind
                 python python3-quirebind)

# The copyright file, from LICENSE: its "Copyright (c) " line, and the text
# after it as the licence's paragraph (blank lines as " .").
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _qb_license_lines)
set(QB_COPYRIGHT "")
set(QB_LICENSE_TEXT "")
set(_qb_after_copyright FALSE)
foreach(_line IN LISTS _qb_license_lines)
  if(_line MATCHES "^Copyright \\(c\\) (.*)$")
    set(QB_COPYRIGHT "${CMAKE_MATCH_1}")
    set(_qb_after_copyright TRUE)
  elseif(_qb_after_copyright AND NOT (QB_LICENSE_TEXT STREQUAL "" AND _line STREQUAL ""))
    if(_line STREQUAL "")
      string(APPEND QB_LICENSE_TEXT " .\n")
    else()
      string(APPEND QB_LICENSE_TEXT " ${_line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" QB_LICENSE_TEXT "${QB_LICENSE_TEXT}")
if(QB_COPYRIGHT STREQUAL "" OR QB_LICENSE_TEXT STREQUAL "")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) \" line followed by the licence")
endif()
configure_file(${_qb_deb_dir}/copyright.in ${_qb_deb_build}/copyright @ONLY)

# The documentation every package carries, under the layout of /usr only:
# another prefix is no Debian package's.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  find_program(QB_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${_qb_deb_build}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_qb_deb_dir}/changelog ${_qb_deb_build}/changelog
    COMMAND ${QB_GZIP} -9nf ${_qb_deb_build}/changelog
    DEPENDS ${_qb_deb_dir}/changelog VERBATIM)
  add_custom_target(quirebind_deb_docs ALL DEPENDS ${_qb_deb_build}/changelog.gz)
  while(_qb_packages)
    list(POP_FRONT _qb_packages _component _package)
    install(FILES ${_qb_deb_build}/copyright ${_qb_deb_build}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component})
  endwhile()
endif()

# The library's shlibs file, and the trigger that runs ldconfig once after
# dpkg has unpacked it (in place of maintainer scripts that would run it).
file(WRITE ${_qb_deb_build}/shlibs
     "libquirebind ${PROJECT_VERSION_MAJOR} ${_qb_lib_package} (>= ${PROJECT_VERSION})\n")

set(CPACK_PACKAGE_NAME quirebind)
set(CPACK_PACKAGE_VENDOR "quirebind")
set(CPACK_PACKAGE_CONTACT "${QB_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QB_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package has its own synopsis, the first line of its description; an
# empty common summary keeps CPack from putting one line above all four.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)  # the install step sees the prefix /usr, as the files name it
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL lib dev program python)
# Run by cpack: refuses a tree configured for another prefix, and gives the
# library package its dependencies (see there).
configure_file(${_qb_deb_dir}/cpack_options.cmake.in ${_qb_deb_build}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${_qb_deb_build}/cpack_options.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(_qb_summary "library that joins PDF files")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${_qb_lib_package})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# CPack adds maintainer scripts that call ldconfig to every package in which
# it looks for shared objects (for shlibs, dependencies or debug files):
# the library's package gets its shlibs file and dependencies another way.
set(CPACK_DEBIAN_LIB_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${_qb_deb_build}/shlibs ${_qb_deb_dir}/triggers)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_LIB_DESCRIPTION "${_qb_summary}
quirebind counts the pages of PDF files and merges PDF files, in order,
into one new PDF 1.4 file, through a C interface of seven functions.
Each page keeps its boxes, rotation, resources and content; the inputs
are read by a tolerant scanner, so damaged files still merge.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquirebind-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_DEBIAN_DEV_DESCRIPTION "${_qb_summary} - development files
quirebind counts the pages of PDF files and merges PDF files, in order,
into one new PDF 1.4 file, through a C interface of seven functions.
This package holds what programs that use the library are built with:
the header quirebind.h, the link libquirebind.so, the pkg-config file
and the CMake package (find_package(quirebind)).")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quirebind)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "merge PDF files and count their pages
The command-line program of the quirebind library: quirebind merge joins
PDF files in order into one new PDF 1.4 file, quirebind pages prints
their page counts. Inputs may be listed in files (@LIST) and read from
pipes; the output may go to standard output.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quirebind)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9)")
set(CPACK_COMPONENT_PYTHON_DEPENDS lib)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${_qb_summary} - Python 3 module
quirebind counts the pages of PDF files and merges PDF files, in order,
into one new PDF 1.4 file. This package holds the Python 3 module
quirebind: quirebind.merge() and quirebind.page_count(), with type hints,
and its command line, python3 -m quirebind.")

include(CPack)
