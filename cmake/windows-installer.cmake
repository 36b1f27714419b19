# The Windows setup program: CPack with NSIS, through our own script (cmake/NSIS.template.in), a
# Unicode installer in Turkish. It installs the programs and the two libraries ("Programlar",
# always) and, when chosen, the plug-in kit ("Geliştirme takımı": headers, import libraries,
# CMake and pkg-config files) under Program Files, registers QVCommDB.dll as its COM server, adds
# Start-menu entries for the two programs, and uninstalls cleanly (the COM server unregistered
# first; the store file, which is the user's data, stays). Before it changes anything it refuses
# to go on while a program of an earlier installation runs, and asks to remove that version.
list(APPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake)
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
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/netcheck/netcheck.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/netcheck/netcheck.ico")
# The Start-menu entries of the two programs.
set(CPACK_QV_NETCHECK_LINK "KOVI Ağ Kontrol")
set(CPACK_QV_TERMBACKUP_LINK "Tarvelek Yedekleyici")
set(CPACK_COMPONENTS_ALL Programs Development)
set(CPACK_COMPONENT_PROGRAMS_DISPLAY_NAME "Programlar")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "Ağ kontrolü, terminal yedekleyici ve iki kitaplık")
set(CPACK_COMPONENT_PROGRAMS_REQUIRED ON)
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Geliştirme takımı")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Eklenti yazanlar için başlık dosyaları, içe aktarma kitaplıkları, CMake ve pkg-config dosyaları")
set(CPACK_COMPONENT_DEVELOPMENT_DISABLED ON)
include(CPack)
