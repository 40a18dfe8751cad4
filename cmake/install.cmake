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
    COMMAND sh -c "\"$0\" < \"$1\" > \"$2\" && \"$3\" -9 -n -c \"$2\" > \"$2.gz\"" ${SCDOC} ${scd} ${roff} ${GZIP}
    DEPENDS ${scd}
    COMMENT "Manual page ${name}(1)"
    VERBATIM)
  set(${out} ${roff}.gz PARENT_SCOPE)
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

  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
the caller on from the BBS's drop file (DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS,
SFDOORS.DAT, TRITEL.SYS or PCBOARD.SYS), lets the caller search the BBS's
users file for every name that contains a few letters, and hands the caller
back. The sysop watches the call on the local screen and can step in.

The caller may be on a serial port, a pseudo-terminal, a socket, standard
input and output, or telnet.")
set(PEERSCOPE_PACKAGE_MAINTAINER "Peerscope maintainers" CACHE STRING
    "The Maintainer field of the Debian package, e.g. \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${PEERSCOPE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the libraries the programs are linked with (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
