# The layering check on small trees: one that keeps the rules passes, and each kind of break is
# named with its file. Run as cmake -DCHECK=<check-layering.cmake> -DWORK=<dir> -P layering_test.cmake.
file(REMOVE_RECURSE "${WORK}")

function(tree name)
  foreach(entry IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 text)
    file(WRITE "${WORK}/${name}/${path}" "${text}\n")
  endforeach()
endfunction()

function(check name expect_ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/${name} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the check refused a tree that keeps the rules:\n${err}")
  endif()
  if(NOT expect_ok)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${name}: the check let a break of the layering through")
    endif()
    foreach(expected IN LISTS ARGN)
      string(FIND "${err}" "${expected}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${name}: the check did not name \"${expected}\":\n${err}")
      endif()
    endforeach()
  endif()
endfunction()

# Headers every tree has.
set(base
    "platform/files.h=// files"
    "platform/include/qvcomm/com_types.h=// types"
    "qvcommdb/include/qvcomm/qvcommdb.h=// interfaces"
    "qvcommdb/db_node.h=// a node"
    "netcheck/check.h=// the check")

tree(keeps ${base}
     "qvcomm/registry.cpp=#include \"qvcomm/qvcommdb.h\"\n#include \"platform/files.h\""
     "platform/files_win32.cpp=#include <windows.h>\n#include \"qvcomm/com_types.h\""
     "netcheck/system/ping_posix.cpp=#include <unistd.h>\n#include \"netcheck/check.h\""
     "netcheck/win32_window.cpp=#include <windows.h>")
check(keeps TRUE)

tree(breaks ${base}
     "qvcomm/registry.cpp=#include \"qvcommdb/db_node.h\""
     "platform/files.cpp=#include \"netcheck/check.h\""
     "netcheck/check.cpp=#include <windows.h>"
     "termbackup/tool.cpp=  #  include <sys/socket.h>")
check(breaks FALSE
      "qvcomm/registry.cpp: \"qvcommdb/db_node.h\""
      "platform/files.cpp: \"netcheck/check.h\""
      "netcheck/check.cpp: <windows.h>"
      "termbackup/tool.cpp: <sys/socket.h>")

file(REMOVE_RECURSE "${WORK}")
