# The Windows setup program: CPack with NSIS. It installs the programs, the two libraries and
# the plug-in kit under Program Files, registers QVCommDB.dll as its COM server, adds Start-menu
# entries for the two programs, and uninstalls cleanly (the COM server is unregistered first).
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "QVSystem")
set(CPACK_PACKAGE_VENDOR "Quorvex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration database, plug-in library, network check and terminal backup")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "QVSystem")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "QVSystem")
set(CPACK_PACKAGE_FILE_NAME "QVSystem-${PROJECT_VERSION}-setup")
set(CPACK_NSIS_PACKAGE_NAME "QVSystem ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "QVSystem")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
# Start-menu entries: program in bin/, then its entry's name.
set(CPACK_PACKAGE_EXECUTABLES "netcheck;KOVI Ag Kontrol;termbackup;Tarvelek Yedekleyici")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "RegDLL '$INSTDIR\\\\bin\\\\QVCommDB.dll'")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "UnRegDLL '$INSTDIR\\\\bin\\\\QVCommDB.dll'")
include(CPack)
