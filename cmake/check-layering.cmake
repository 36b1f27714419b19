# Checks who may include whom, and where the system's own headers may be included; the build
# stops on the first file that breaks a rule. Run as
#   cmake -DSOURCE_DIR=<tree> -P check-layering.cmake
#
# The layers, each a top-level folder, and what each may include (an include is resolved as the
# compiler resolves it: from the tree's root, then from the public include folders):
#   platform    itself only (its public types live in platform/include)
#   common      platform
#   qvcommdb    platform, common
#   qvcomm      platform, common, and the database only through its public interfaces
#               (qvcommdb/include)
#   netcheck    platform, common
#   termbackup  platform, common
# tools/, tests/, bench/ and fuzz/ stand above every layer.
#
# The system's headers (the Win32 API's, POSIX's, the database client's and the SMB client's)
# are included only in platform/, in a program's system/ folder (its own backends) and in its
# Win32 window files (win32_window.*, win32_main.cpp), which are views over the Win32 toolkit as the Qt windows are over Qt.
cmake_minimum_required(VERSION 3.20)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check-layering: SOURCE_DIR is not set")
endif()

set(layers platform common qvcommdb qvcomm netcheck termbackup)
set(allowed_platform platform)
set(allowed_common platform common)
set(allowed_qvcommdb platform common qvcommdb)
set(allowed_qvcomm platform common qvcomm qvcommdb/include)
set(allowed_netcheck platform common netcheck)
set(allowed_termbackup platform common termbackup)
set(include_roots "" platform/include qvcomm/include qvcommdb/include)

set(system_headers
    "windows\\.h|winsock2\\.h|ws2tcpip\\.h|iphlpapi\\.h|icmpapi\\.h|winnetwk\\.h|commctrl\\.h|commdlg\\.h|shlobj\\.h|objbase\\.h|ole2\\.h|oleauto\\.h|winreg\\.h"
    "|unistd\\.h|fcntl\\.h|pthread\\.h|dirent\\.h|dlfcn\\.h|netdb\\.h|poll\\.h|termios\\.h|spawn\\.h|ifaddrs\\.h|pty\\.h|signal\\.h"
    "|sys/[a-z_]+\\.h|netinet/[a-z_]+\\.h|arpa/[a-z_]+\\.h|net/[a-z_]+\\.h|linux/[a-z_]+\\.h"
    "|ibase\\.h|libsmbclient\\.h")
string(CONCAT system_headers ${system_headers})

set(failures "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.h")
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    get_filename_component(name "${file}" NAME)
    set(may_use_system OFF)
    if(layer STREQUAL "platform" OR file MATCHES "^[a-z]+/system/" OR name MATCHES "^win32_(window|main)")
      set(may_use_system ON)
    endif()
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*<(${system_headers})>")
        if(NOT may_use_system)
          string(APPEND failures "  ${file}: <${CMAKE_MATCH_1}> (the system's headers belong in platform/ or a system/ folder)\n")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(included "${CMAKE_MATCH_1}")
        set(resolved "")
        foreach(root IN LISTS include_roots)
          if(root STREQUAL "")
            set(candidate "${included}")
          else()
            set(candidate "${root}/${included}")
          endif()
          if(EXISTS "${SOURCE_DIR}/${candidate}")
            set(resolved "${candidate}")
            break()
          endif()
        endforeach()
        if(resolved STREQUAL "")
          continue()  # a header beside the file, or one of the build's own
        endif()
        set(permitted OFF)
        foreach(allowed IN LISTS allowed_${layer})
          if(resolved MATCHES "^${allowed}/")
            set(permitted ON)
          endif()
        endforeach()
        if(NOT permitted)
          string(APPEND failures "  ${file}: \"${included}\" (${resolved}) is not below ${layer}\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "An include breaks the layering:\n${failures}")
endif()
