# The Debian packages, made with CPack from a tree configured for /usr (the "package" preset):
#   qvsystem               the two libraries, the programs, their helper, manual pages and docs
#   qvsystem-dev           headers, the libraries' development links, CMake and pkg-config files,
#                          the plug-in kit and the module authors' documentation
#   qvsystem-terminal-sim  the terminal simulator
# Each carries its copyright file and changelog, as Debian keeps them.
find_program(QV_GZIP gzip REQUIRED)
set(_qv_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog COPYONLY)
execute_process(COMMAND ${QV_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/changelog COMMAND_ERROR_IS_FATAL ANY)
foreach(entry "Programs|qvsystem" "Development|qvsystem-dev" "TerminalSim|qvsystem-terminal-sim")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 component)
  list(GET fields 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${_qv_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvsystem)
set(CPACK_PACKAGE_VENDOR "Quorvex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvex <qvsystem@quorvex.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Programs Development TerminalSim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME qvsystem)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
# The shared libraries' shlibs file and the ldconfig trigger (instead of maintainer scripts).
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/shlibs ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "configuration database, plug-ins, network check, terminal backup
QVCommDB keeps a machine's configuration as a tree of named nodes with text
values in one store file that its processes share; QVComm finds, loads and
uses plug-ins through it. netcheck (and netcheck-cli) checks a site's network
and its database server; termbackup (and termbackup-cli) backs up and
restores a fingerprint time-attendance terminal.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME qvsystem-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qvsystem (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development kit of the QVComm system
Headers, CMake (find_package(QVComm)) and pkg-config (qvcomm, qvcommdb) files
for clients of the configuration database and authors of QVComm plug-ins, with
the example plug-in and the documentation for module authors.")

set(CPACK_DEBIAN_TERMINALSIM_PACKAGE_NAME qvsystem-terminal-sim)
set(CPACK_DEBIAN_TERMINALSIM_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TERMINALSIM_DESCRIPTION "time-attendance terminal simulator
A terminal on TCP or a pseudo-terminal, with users, fingerprint templates and
data, to try termbackup and termbackup-cli against.")
include(CPack)
