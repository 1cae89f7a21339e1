# Install step of quirebind.pc: written for the prefix of this install
# (CMAKE_INSTALL_PREFIX here is the install's own, --prefix included, and
# DESTDIR only stages it). A directory relative to the prefix is given as
# ${prefix}/DIR, an absolute one as it is.
set(QB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(_v LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${QB_PC_${_v}}")
    set(QB_PC_${_v}_VALUE "${QB_PC_${_v}}")
  else()
    set(QB_PC_${_v}_VALUE "\${prefix}/${QB_PC_${_v}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${QB_PC_LIBDIR}")
  set(_qb_pc "${QB_PC_LIBDIR}/pkgconfig/quirebind.pc")
else()
  set(_qb_pc "${CMAKE_INSTALL_PREFIX}/${QB_PC_LIBDIR}/pkgconfig/quirebind.pc")
endif()
message(STATUS "Installing: $ENV{DESTDIR}${_qb_pc}")
configure_file("${QB_PC_TEMPLATE}" "$ENV{DESTDIR}${_qb_pc}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${_qb_pc}")
