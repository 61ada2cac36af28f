# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Compares the dynamic symbols that LIBRARY defines with the list in EXPECTED;
# on ELF systems each must carry the version node VERSION_NODE as its default
# version ("name@@TANDREL_1.0"), and the node itself is the one other symbol.
execute_process(COMMAND nm -D --defined-only --demangle ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may hold blanks once demangled.
  if(line MATCHES "^[0-9a-f]+ A (.+)$" AND VERSION_NODE AND CMAKE_MATCH_1 STREQUAL VERSION_NODE)
    continue()  # the version node's own definition
  elseif(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(VERSION_NODE)
      if(NOT name MATCHES "^(.+)@@${VERSION_NODE}$")
        message(FATAL_ERROR "export without the version node ${VERSION_NODE}: ${name}")
      endif()
      set(name "${CMAKE_MATCH_1}")
    endif()
    list(APPEND found "${name}")
  endif()
endforeach()
list(SORT found)
file(STRINGS ${EXPECTED} expected)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " f "${found}")
  string(REPLACE ";" "\n  " e "${expected}")
  message(FATAL_ERROR "exported symbols differ.\nfound:\n  ${f}\nexpected:\n  ${e}")
endif()
message(STATUS "exports: ${found}")
