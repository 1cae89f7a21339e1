# Install step of the Python package: the link libquirebind.so.1 beside the
# module, pointing at the installed library by a relative path. Both
# directories (QB_PY_PACKAGE_DIR, QB_PY_LIBDIR) are relative to the prefix
# unless absolute; the prefix is the install step's own, --prefix included.
# Under the prefix /usr the library is in the system's library directory and
# the module finds it there: no link.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  return()
endif()
foreach(_v QB_PY_PACKAGE_DIR QB_PY_LIBDIR)
  if(NOT IS_ABSOLUTE "${${_v}}")
    set(${_v} "${CMAKE_INSTALL_PREFIX}/${${_v}}")
  endif()
endforeach()
file(RELATIVE_PATH _qb_rel "${QB_PY_PACKAGE_DIR}" "${QB_PY_LIBDIR}/libquirebind.so.1")
set(_qb_link "$ENV{DESTDIR}${QB_PY_PACKAGE_DIR}/libquirebind.so.1")
message(STATUS "Installing: ${_qb_link} -> ${_qb_rel}")
file(CREATE_LINK "${_qb_rel}" "${_qb_link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_qb_link}")
