# Manual pages of the command-line tools, made from their --help and --version with help2man
# when it is there (Linux), compressed as Debian keeps them, and installed with the tool's
# component.
find_program(QV_HELP2MAN help2man)
find_program(QV_GZIP gzip)
if(WIN32 OR NOT QV_HELP2MAN OR NOT QV_GZIP)
  return()
endif()

set(QV_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${QV_MAN_DIR})
set(_qv_man_pages)
foreach(entry
    "qvcomm-register|registers QVComm plug-in libraries|Programs"
    "qvcommdb-dump|prints a QVCommDB store file|Programs"
    "qvcommdb|the QVCommDB configuration database from the command line|Programs"
    "netcheck-cli|checks the KOVI network and database server without a window|Programs"
    "termbackup-cli|backs up and restores a time-attendance terminal|Programs"
    "terminal-sim|a time-attendance terminal to try the backup tool against|TerminalSim")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 tool)
  list(GET fields 1 summary)
  list(GET fields 2 component)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(page ${QV_MAN_DIR}/${tool}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${QV_HELP2MAN} --no-info --section=1 --source=QVSystem "--name=${summary}"
            --output=${QV_MAN_DIR}/${tool}.1 $<TARGET_FILE:${tool}>
    COMMAND ${QV_GZIP} -9nf ${QV_MAN_DIR}/${tool}.1
    DEPENDS ${tool}
    COMMENT "Manual page of ${tool}")
  list(APPEND _qv_man_pages ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_qv_man_pages})
