# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Runs as `cmake -P`: installs BUILD_DIR into WORK_DIR/prefix and checks the
# result the way a laboratory's developer would use it.
cmake_minimum_required(VERSION 3.20)

function(run)
  cmake_parse_arguments(R "" "WHAT;OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${R_WHAT} failed (${status}):\n${out}\n${err}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_equal actual expected what)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n  expected: '${expected}'\n  found:    '${actual}'")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(WHAT "cmake --install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The files, with the SONAME link chain of a versioned shared library.
foreach(path ${LIBDIR}/libTandrel.so ${LIBDIR}/${SONAME} ${INCLUDEDIR}/tandrel.h
    ${LIBDIR}/cmake/Tandrel/TandrelConfig.cmake ${LIBDIR}/cmake/Tandrel/TandrelConfigVersion.cmake
    ${LIBDIR}/pkgconfig/tandrel.pc)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The HTML reference, where the build made one: its front page, the header's
# page, the pages of result codes, of the service's texts and of threading.
if(WITH_DOCS)
  foreach(page index.html tandrel_8h.html md_docs_result_codes.html
      md_docs_service_protocol.html md_docs_threading.html)
    if(NOT EXISTS ${prefix}/${DATADIR}/doc/tandrel/html/${page})
      message(FATAL_ERROR "not installed: ${DATADIR}/doc/tandrel/html/${page}")
    endif()
  endforeach()
endif()
file(READ_SYMLINK ${prefix}/${LIBDIR}/libTandrel.so link)
expect_equal("${link}" "${SONAME}" "libTandrel.so points at")
set(library ${prefix}/${LIBDIR}/${SONAME})
run(WHAT "readelf" COMMAND readelf -d ${library} OUTPUT dynamic)
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]*)\\]")
  message(FATAL_ERROR "no SONAME in ${library}")
endif()
expect_equal("${CMAKE_MATCH_1}" "${SONAME}" "SONAME")

# Exactly the public functions are exported by the installed file.
set(LIBRARY ${library})
set(EXPECTED ${EXPECTED_EXPORTS})
include(${CHECK_EXPORTS})

# Both consumers print the library they run with; it must be the installed one.
file(REAL_PATH ${library} installed_library)
function(expect_consumer_run program)
  cmake_parse_arguments(C "" "" "ENV" ${ARGN})
  run(WHAT "${program}" COMMAND ${CMAKE_COMMAND} -E env ${C_ENV} ${program} OUTPUT out)
  if(NOT out MATCHES "^libTandrel: ([^\n]*)\nconsumer: ok\n$")
    message(FATAL_ERROR "${program} printed:\n${out}")
  endif()
  file(REAL_PATH ${CMAKE_MATCH_1} loaded)
  expect_equal("${loaded}" "${installed_library}" "${program} ran with")
endfunction()

# A sanitized library needs its runtime in the program too.
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=${SANITIZE})
endif()

# find_package(Tandrel), with nothing but the prefix to go by.
set(find_build ${WORK_DIR}/find_package)
run(WHAT "configuring the find_package consumer" COMMAND ${CMAKE_COMMAND}
  -S ${CONSUMER_DIR} -B ${find_build} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${sanitize_flags}")
file(STRINGS ${find_build}/CMakeCache.txt tandrel_dir REGEX "^Tandrel_DIR:")
expect_equal("${tandrel_dir}" "Tandrel_DIR:PATH=${prefix}/${LIBDIR}/cmake/Tandrel"
  "find_package(Tandrel) found")
run(WHAT "building the find_package consumer" COMMAND ${CMAKE_COMMAND} --build ${find_build})
expect_consumer_run(${find_build}/consumer)

# pkg-config, the way the README shows it: compiler flags from the .pc file.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(WHAT "pkg-config" COMMAND pkg-config --cflags --libs tandrel OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(WHAT "pkg-config --modversion" COMMAND pkg-config --modversion tandrel OUTPUT version)
expect_equal("${version}" "1.1.0\n" "pkg-config --modversion tandrel")
set(pc_program ${WORK_DIR}/pkg-config/consumer)
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
run(WHAT "building the pkg-config consumer" COMMAND ${CXX} ${sanitize_flags}
  ${CONSUMER_DIR}/consumer.cpp ${flags} -o ${pc_program})
# pkg-config gives no run path: the program finds the library like any other
# program does outside the system's directories.
expect_consumer_run(${pc_program} ENV LD_LIBRARY_PATH=${prefix}/${LIBDIR})

# The command-line client runs from the prefix without help from the loader's
# environment, and with the installed library.
if(WITH_CLI)
  run(WHAT "installed tandrel --help" COMMAND ${prefix}/${BINDIR}/tandrel --help OUTPUT help)
  file(READ ${CLI_HELP} expected_help)
  expect_equal("${help}" "${expected_help}" "installed tandrel --help")
  run(WHAT "readelf" COMMAND readelf -d ${prefix}/${BINDIR}/tandrel OUTPUT cli_dynamic)
  if(NOT cli_dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN/../${LIBDIR}\\]")
    message(FATAL_ERROR "installed tandrel does not look for its library in ../${LIBDIR}")
  endif()
endif()
message(STATUS "package in ${prefix}: files, SONAME, exports and both consumers are right")
