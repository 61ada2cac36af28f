# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# tandrel_version_resource(<target> <file name> <description> DLL|APP)
# Gives a Windows binary its version resource (packaging/windows/version.rc.in):
# file and product version from the project's, product name and description.
function(tandrel_version_resource target file description type)
  if(NOT WIN32)
    return()
  endif()
  set(TANDREL_RC_NAME ${target})
  set(TANDREL_RC_FILE ${file})
  set(TANDREL_RC_DESCRIPTION ${description})
  set(TANDREL_RC_FILE_TYPE VFT_${type})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
