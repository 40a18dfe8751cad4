# Installing and packaging: `cmake --install` and `cpack -G DEB`.
#
# Each program a sysop gets is one line of PEERSCOPE_PROGRAMS. A program is
# installed once its target exists (wherever in the build it is defined: the
# rules are made at the end of the configuration), with its manual page
# man/NAME.1.scd when there is one.

include(GNUInstallDirs)

set(PEERSCOPE_PROGRAMS
  peerscope
  peerscope-watch
  peerscope-users
)

# The time the build stands for, in seconds since 1970: SOURCE_DATE_EPOCH when
# the builder gives one, else the last commit's time, else that of
# CMakeLists.txt (a tree without git). The manual pages and the changelog are
# dated from it, and the package's files carry it, so two builds of the same
# source make the same files whatever the day.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(PEERSCOPE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(PEERSCOPE_SOURCE_DATE_EPOCH "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE PEERSCOPE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0 OR NOT PEERSCOPE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
      set(PEERSCOPE_SOURCE_DATE_EPOCH "")
    else()
      # A new commit configures again, so the date follows it.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${git_dir}/logs/HEAD")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
      endif()
    endif()
  endif()
  if(PEERSCOPE_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP ${CMAKE_SOURCE_DIR}/CMakeLists.txt PEERSCOPE_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${PEERSCOPE_SOURCE_DATE_EPOCH})
string(TIMESTAMP PEERSCOPE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
# What is made from the date depends on this file, rewritten only when the date changes.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/source-date-epoch CONTENT "${PEERSCOPE_SOURCE_DATE_EPOCH}\n")

option(PEERSCOPE_MAN "Build and install the manual pages (needs scdoc)" ON)
if(PEERSCOPE_MAN)
  find_program(SCDOC scdoc)
  find_program(GZIP gzip)
  if(NOT SCDOC OR NOT GZIP)
    message(FATAL_ERROR "scdoc and gzip make the manual pages: run scripts/deps.sh, "
                        "or configure with -DPEERSCOPE_MAN=OFF")
  endif()
endif()

# The manual page of one program: man/NAME.1.scd with @PROJECT_VERSION@ filled
# in, turned into roff by scdoc and compressed as Debian keeps manual pages.
function(peerscope_man_page name out)
  set(${out} "" PARENT_SCOPE)
  set(src ${CMAKE_SOURCE_DIR}/man/${name}.1.scd)
  if(NOT PEERSCOPE_MAN OR NOT EXISTS ${src})
    return()
  endif()
  set(scd ${CMAKE_BINARY_DIR}/man/${name}.1.scd)
  set(roff ${CMAKE_BINARY_DIR}/man/${name}.1)
  configure_file(${src} ${scd} @ONLY)
  add_custom_command(
    OUTPUT ${roff}.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PEERSCOPE_SOURCE_DATE_EPOCH}
            sh -c "\"$0\" < \"$1\" > \"$2\" && \"$3\" -9 -n -c \"$2\" > \"$2.gz\"" ${SCDOC} ${scd} ${roff} ${GZIP}
    DEPENDS ${scd} ${CMAKE_BINARY_DIR}/source-date-epoch
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  set(${out} ${roff}.gz PARENT_SCOPE)
endfunction()

# The licence as a Debian copyright file in the machine-readable format: one
# paragraph for every file, the LICENSE's own copyright line and its text.
function(peerscope_copyright_file licence out)
  file(STRINGS ${licence} lines)
  set(holder "")
  set(text "")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(holder "${CMAKE_MATCH_1}")
      set(started TRUE)
      continue()
    endif()
    if(NOT started)
      continue()
    endif()
    if(line STREQUAL "")
      if(NOT text STREQUAL "")
        string(APPEND text " .\n")
      endif()
    else()
      string(APPEND text " ${line}\n")
    endif()
  endforeach()
  if(holder STREQUAL "")
    message(FATAL_ERROR "${licence} has no line \"Copyright (c) YEAR HOLDER\"")
  endif()
  file(CONFIGURE OUTPUT ${out} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: peerscope

Files: *
Copyright: ${holder}
License: Expat
${text}" @ONLY)
endfunction()

# Run at the end of the configuration, when every program's target is known.
function(peerscope_install_rules)
  set(pages)
  set(installed)
  foreach(name ${PEERSCOPE_PROGRAMS})
    if(NOT TARGET ${name})
      continue()
    endif()
    list(APPEND installed ${name})
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    peerscope_man_page(${name} page)
    if(page)
      list(APPEND pages ${page})
      install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${pages})

  # The documents as Debian keeps them: the README and the changelog
  # compressed (gzip -9n: no name or time inside), and the licence as the
  # machine-readable copyright file.
  set(docs ${CMAKE_BINARY_DIR}/doc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${docs}/changelog @ONLY)
  peerscope_copyright_file(${CMAKE_SOURCE_DIR}/LICENSE ${docs}/copyright)
  find_program(GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${docs}/README.md.gz ${docs}/changelog.gz
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$3/README.md.gz\" && \"$0\" -9 -n -c \"$2\" > \"$3/changelog.gz\""
            ${GZIP} ${CMAKE_SOURCE_DIR}/README.md ${docs}/changelog ${docs}
    DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${docs}/changelog
    COMMENT "README and changelog, compressed"
    VERBATIM)
  add_custom_target(docs ALL DEPENDS ${docs}/README.md.gz ${docs}/changelog.gz)
  install(FILES ${docs}/README.md.gz ${docs}/changelog.gz ${docs}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The README's pictures, where its links find them.
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/img DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/sample-bbs ${CMAKE_SOURCE_DIR}/examples/door-configs
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The install and the package, tested from a temporary DESTDIR.
  if(PEERSCOPE_TESTS AND EXISTS ${CMAKE_SOURCE_DIR}/tests/install)
    file(GLOB install_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/install/*.cpp)
    add_executable(test_install ${install_test_sources} ${CMAKE_SOURCE_DIR}/tests/e2e/harness.cpp)
    list(JOIN installed "," installed_list)
    target_compile_definitions(test_install PRIVATE
      PEERSCOPE_BIN="$<TARGET_FILE:peerscope>"
      PEERSCOPE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      PEERSCOPE_TOOLS_DIR="${CMAKE_BINARY_DIR}"
      PEERSCOPE_BUILD_DIR="${CMAKE_BINARY_DIR}"
      PEERSCOPE_VERSION="${PROJECT_VERSION}"
      PEERSCOPE_INSTALLED_PROGRAMS="${installed_list}"
      PEERSCOPE_MAN_PAGES=$<BOOL:${PEERSCOPE_MAN}>
      PEERSCOPE_HARDENED=$<BOOL:${PEERSCOPE_HARDENED}>
      PEERSCOPE_SOURCE_DATE_EPOCH=${PEERSCOPE_SOURCE_DATE_EPOCH}LL
      CMAKE_COMMAND_PATH="${CMAKE_COMMAND}"
      CPACK_COMMAND_PATH="${CMAKE_CPACK_COMMAND}")
    target_include_directories(test_install PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(test_install PRIVATE GTest::gtest GTest::gtest_main Threads::Threads util)
    # The harness runs programs in tmux under pane_run.
    add_dependencies(test_install man-pages ${installed} pane_run)
    gtest_discover_tests(test_install DISCOVERY_TIMEOUT 60 PROPERTIES LABELS install TIMEOUT 300)
  endif()
endfunction()
cmake_language(DEFER CALL peerscope_install_rules)

# The Debian package, from the same install under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME peerscope)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Qel Software")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door that finds the BBS's users by a part of their name")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Peerscope is a BBS door for Linux. The BBS starts it for one caller; it logs
the caller on from the BBS's drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF,
CALLINFO.BBS, SFDOORS.DAT, TRITEL.SYS or PCBOARD.SYS), lets the caller search
the BBS's users file for every name that contains a few letters, and hands the
caller back. The sysop watches the call on the local screen and can step in.

The caller may be on a serial port, a pseudo-terminal, a socket, standard
input and output, or telnet.")
# The default names no real person: a package handed on should carry its
# builder's own name and address.
set(PEERSCOPE_PACKAGE_MAINTAINER "Peerscope maintainers <peerscope@example.org>" CACHE STRING
    "The Maintainer field of the Debian package, e.g. \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${PEERSCOPE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the libraries the programs are linked with (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
configure_file(${CMAKE_SOURCE_DIR}/packaging/cpack_options.cmake.in ${CMAKE_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_options.cmake)
include(CPack)
