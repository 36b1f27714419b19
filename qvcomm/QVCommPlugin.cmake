# qvcomm_add_plugin(<target> <sources>...)
#
# Builds a plug-in library for QVComm: a loadable module exporting "Initialize", "Terminate",
# "GetPluginId" and "GetPlugin" under their plain names (declare them with QV_PLUGIN_ENTRY_POINTS
# from <qvcomm/qvcomm.h>). On Windows the file is <target>.dll, self-contained; elsewhere
# lib<target>.so with only the entry points visible, linked so that a symbol nothing defines is
# an error at build time (not when a user's program loads it), and so that it unloads again.
set(_QVCOMM_PLUGIN_DIR ${CMAKE_CURRENT_LIST_DIR})

function(qvcomm_add_plugin target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(TARGET qv_platform)
    # Inside the source tree of the system itself.
    target_include_directories(${target} PRIVATE
      ${PROJECT_SOURCE_DIR}/platform/include ${PROJECT_SOURCE_DIR}/qvcomm/include)
  else()
    # Installed: <prefix>/<libdir>/cmake/qvcomm/QVCommPlugin.cmake beside <prefix>/<includedir>/qvcomm.
    get_filename_component(_qvcomm_prefix "${_QVCOMM_PLUGIN_DIR}/@QV_CONFIG_PREFIX@" ABSOLUTE)
    target_include_directories(${target} PRIVATE ${_qvcomm_prefix}/@CMAKE_INSTALL_INCLUDEDIR@)
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -Wl,--kill-at
      -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic)
  else()
    set_target_properties(${target} PROPERTIES PREFIX "lib")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
  endif()
endfunction()
