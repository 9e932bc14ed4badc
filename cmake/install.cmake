# Installs vesp like any other command (binary, manual page, bash completion,
# documents) and packs the same files into a Debian package with CPack.
# Included from the top-level CMakeLists.txt once the vesp target exists.

include(GNUInstallDirs)

install(TARGETS vesp vesp-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped binary also loses the compilers' version notes (.comment), as Debian's own
# packages do; only when stripping (cpack, cmake --install --strip), so that a plain
# install keeps what a debugger wants.
foreach(_program IN ITEMS vesp vesp-check)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${_program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

# The manual page and the changelog are installed compressed, as Debian wants them;
# -n leaves the name and time out of the gzip header, so the files depend only on
# their text.
find_program(VESP_GZIP gzip REQUIRED)
set(_vesp_compressed)
foreach(_file IN ITEMS doc/vesp.1 doc/vesp-check.1 packaging/changelog)
  get_filename_component(_name ${_file} NAME)
  set(_out ${PROJECT_BINARY_DIR}/${_name}.gz)
  # gzip replaces its input with the .gz, so it works on a copy.
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${_file} ${PROJECT_BINARY_DIR}/${_name}
    COMMAND ${VESP_GZIP} -9nf ${PROJECT_BINARY_DIR}/${_name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${_file}
    COMMENT "Compressing ${_file}"
    VERBATIM)
  list(APPEND _vesp_compressed ${_out})
endforeach()
add_custom_target(vesp_compressed_docs ALL DEPENDS ${_vesp_compressed})

install(FILES ${PROJECT_BINARY_DIR}/vesp.1.gz ${PROJECT_BINARY_DIR}/vesp-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions/<command> on first use of the command.
install(FILES ${PROJECT_SOURCE_DIR}/completion/vesp ${PROJECT_SOURCE_DIR}/completion/vesp-check
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# The licence is in the machine-readable copyright file, where Debian looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send syslog messages over UDP, TCP, TLS, RELP or a local socket")
# Debian shows the long description as it is: lines of at most 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "vesp is a small command line tool that sends syslog messages to a\n"
    "receiver over UDP or TCP, IPv4 or IPv6, TLS with the peer verified,\n"
    "RELP with every record acknowledged, or a local socket, and ends. The\n"
    "records go out plain, with the classic header or as RFC 5424, framed as\n"
    "the receiver needs; one record, one a second, or many from a file at\n"
    "the rate asked for. Every failure ends with its own exit status.\n"
    "vesp-check, beside it, tells what of a marked run arrived: the records\n"
    "lost, duplicated, reordered and how late, read from the receiver's\n"
    "files or received itself.")
set(CPACK_PACKAGE_CONTACT "vesp developers <vesp@example.org>")
# The binary in the package carries no debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vesp developers <vesp@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vesp.example.org/")
# Depends is computed from the libraries the binary links (dpkg-shlibdeps), plus the
# one it loads with dlopen on first use, which dpkg-shlibdeps cannot see: OpenSSL 3 for
# --tls. Required rather than recommended, so that every documented option works wherever
# the package is installed; a run without --tls still never maps it. RELP needs no library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")

include(CPack)

# Checks of the installed and packed files, and of a build from source on a machine without
# GoogleTest; each script takes the build folder and the source folder. They are part of the
# test suite, so they are registered when the tests are built.
if(NOT VESP_BUILD_TESTS)
  return()
endif()
set(_vesp_install_tests man_page completion install_tree deb_package without_googletest
  rsyslog_beside)
# lintian judges the package as it ships, so only a build with all of Debian's hardening;
# a sanitizer build leaves fortify out on purpose.
if(VESP_FORTIFIED)
  list(APPEND _vesp_install_tests lintian)
endif()
foreach(_check IN LISTS _vesp_install_tests)
  add_test(NAME install.${_check}
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/${_check}.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(install.${_check} PROPERTIES
    LABELS install
    TIMEOUT 120
    ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND};CPACK_COMMAND=${CMAKE_CPACK_COMMAND};\
VESP_HARDENED=${VESP_HARDENED};VESP_FORTIFIED=${VESP_FORTIFIED}")
endforeach()
# Where apt cannot take its lock (not root), the rsyslog check says so and is skipped.
set_tests_properties(install.rsyslog_beside PROPERTIES SKIP_RETURN_CODE 77)
# These work in the build folder (cmake --install writes install_manifest.txt
# there, cpack runs the build tool there), so never at the same time.
set_tests_properties(install.install_tree install.deb_package PROPERTIES
  RESOURCE_LOCK vesp_build_folder)
if(VESP_FORTIFIED)
  set_tests_properties(install.lintian PROPERTIES RESOURCE_LOCK vesp_build_folder)
endif()
# A whole configure and build of its own.
set_tests_properties(install.without_googletest PROPERTIES TIMEOUT 300)
