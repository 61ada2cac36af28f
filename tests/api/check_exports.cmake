# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Compares the dynamic symbols that LIBRARY defines with the list in EXPECTED;
# on ELF systems each must carry the version node VERSION_NODE as its default
# version ("name@@TANDREL_1.0"), except those also listed in NEWER_EXPECTED,
# which carry NEWER_NODE ("loginTo@@TANDREL_1.1"), and the nodes themselves
# are the only other symbols.
execute_process(COMMAND nm -D --defined-only --demangle ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(newer "")
if(NEWER_EXPECTED)
  file(STRINGS ${NEWER_EXPECTED} newer)
  list(FILTER newer EXCLUDE REGEX "^#")
endif()
set(found "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may hold blanks once demangled.
  # A version node's own definition. (The match comes first: if() would
  # read a parenthesized test before it.)
  if(line MATCHES "^[0-9a-f]+ A (.+)$" AND VERSION_NODE AND CMAKE_MATCH_1 STREQUAL VERSION_NODE)
    continue()
  elseif(line MATCHES "^[0-9a-f]+ A (.+)$" AND NEWER_NODE AND CMAKE_MATCH_1 STREQUAL NEWER_NODE)
    continue()
  elseif(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(VERSION_NODE)
      set(node ${VERSION_NODE})
      if(name MATCHES "^(.+)@@")
        list(FIND newer "${CMAKE_MATCH_1}" at)
        if(at GREATER -1)
          set(node ${NEWER_NODE})
        endif()
      endif()
      if(NOT name MATCHES "^(.+)@@${node}$")
        message(FATAL_ERROR "export without the version node ${node}: ${name}")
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
