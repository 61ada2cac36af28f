# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Runs as `cmake -P` after Doxygen: prints how many public names the
# reference documents, read from Doxygen's XML (with EXTRACT_ALL off, only
# documented names are in it). Doxygen lists the values of a documented enum
# whether or not they carry a comment, and does not warn about them, so each
# value is checked here; one without a comment is an error when FAIL is on,
# as under TANDREL_WERROR. XML_DIR is Doxygen's XML output; LANGUAGE names
# the way the header was read (C++ or C) in the summary.
cmake_minimum_required(VERSION 3.20)
file(READ ${XML_DIR}/index.xml index)
set(total 0)
set(summary "")
foreach(kind function enum typedef define)
  string(REGEX MATCHALL "<member refid=\"[^\"]*\" kind=\"${kind}\">" found "${index}")
  list(REMOVE_DUPLICATES found)
  list(LENGTH found count)
  math(EXPR total "${total} + ${count}")
  string(APPEND summary " ${count} ${kind}")
endforeach()
string(REGEX MATCHALL "<compound refid=\"[^\"]*\" kind=\"class\">" classes "${index}")
list(LENGTH classes count)
math(EXPR total "${total} + ${count}")
string(APPEND summary " ${count} class")

# One list element per enum value: the text up to its closing tag.
file(GLOB pages ${XML_DIR}/*_8h.xml)
set(values 0)
set(bare "")
foreach(page ${pages})
  file(READ ${page} xml)
  string(REPLACE ";" "," xml "${xml}")
  string(REPLACE "</enumvalue>" ";" pieces "${xml}")
  foreach(piece ${pieces})
    if(NOT piece MATCHES "<enumvalue [^>]*>[ \n]*<name>([^<]*)</name>(.*)$")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 MATCHES "<para>")
      math(EXPR values "${values} + 1")
    else()
      list(APPEND bare ${name})
    endif()
  endforeach()
endforeach()
math(EXPR total "${total} + ${values}")
string(APPEND summary " ${values} enumvalue")
if(bare)
  list(JOIN bare ", " bare)
  if(FAIL)
    message(FATAL_ERROR "docs: enum values without a comment: ${bare}")
  endif()
  message(WARNING "docs: enum values without a comment: ${bare}")
endif()
message(STATUS "docs (${LANGUAGE}): ${total} public names documented:${summary}")
