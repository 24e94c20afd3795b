# SPDX-License-Identifier: Apache-2.0
# Installation, the manual page and the Debian package.
#
#   cmake --install <build> [--prefix /usr]   the plugin, its Icinga 2 command
#                                             definitions and the manual page
#   cpack -G DEB   (in <build>)                a Debian package of the same
#
# Included by the top-level CMakeLists.txt after the program's target exists.

# The fuzz build has instrumented binaries that nobody installs.
if(VELK_FUZZ)
  return()
endif()

include(GNUInstallDirs)

# VELK_PLUGIN_DIR comes from layout.cmake.
set(VELK_ICINGA2_INCLUDE_DIR "share/icinga2/include/plugins-contrib.d" CACHE STRING
    "Directory for the Icinga 2 CheckCommand definitions (read by include <plugins-contrib>)")

install(TARGETS velk-check-time RUNTIME DESTINATION ${VELK_PLUGIN_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/icinga2/velk-check-time.conf
        DESTINATION ${VELK_ICINGA2_INCLUDE_DIR})

# The manual page is made from the program's own help texts, so it cannot
# disagree with them: help2man reads --help and --version, the hand-written
# sections come from man/velk-check-time.h2m, and the help of each subcommand
# is gathered into a generated include file.
find_program(VELK_HELP2MAN help2man)
if(VELK_HELP2MAN)
  # help2man runs the program by its path: a cross-built one through a script
  # that hands it to the emulator.
  set(man_binary $<TARGET_FILE:velk-check-time>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " man_emulator)
    set(man_binary ${PROJECT_BINARY_DIR}/man/emulated/velk-check-time)
    file(GENERATE OUTPUT ${man_binary}
         CONTENT "#!/bin/sh\nexec ${man_emulator} $<TARGET_FILE:velk-check-time> \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                          GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  set(man_page ${PROJECT_BINARY_DIR}/man/velk-check-time.1)
  set(man_subcommands ${PROJECT_BINARY_DIR}/man/subcommands.h2m)
  # A sanitized build must not fail the page on leak reports at exit.
  set(man_env ${CMAKE_COMMAND} -E env
      --unset=VELK_CHECK_TIME_STDOUT_LOG --unset=VELK_CHECK_TIME_LOG
      --unset=VELK_CHECK_TIME_LOG_DIR --unset=VELK_CHECK_TIME_LOG_FILE
      ASAN_OPTIONS=detect_leaks=0 NO_COLOR=1)
  add_custom_command(
    OUTPUT ${man_page} ${man_page}.gz
    BYPRODUCTS ${man_subcommands}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${man_env} ${CMAKE_COMMAND}
            -DBINARY=${man_binary}
            -DOUTPUT=${man_subcommands}
            -P ${PROJECT_SOURCE_DIR}/man/subcommands.cmake
    COMMAND ${man_env} ${VELK_HELP2MAN}
            --no-info --section=1
            "--name=Icinga checks related to system time and RTC"
            # Subcommands first: they come right after the options.
            --include=${man_subcommands}
            --include=${PROJECT_SOURCE_DIR}/man/velk-check-time.h2m
            --output=${man_page}
            ${man_binary}
    # Debian ships manual pages compressed; -n keeps the archive reproducible.
    COMMAND gzip -9 -n -f -k ${man_page}
    DEPENDS velk-check-time
            ${PROJECT_SOURCE_DIR}/man/velk-check-time.h2m
            ${PROJECT_SOURCE_DIR}/man/subcommands.cmake
    COMMENT "Generating the manual page velk-check-time.1"
    VERBATIM)
  add_custom_target(velk-man ALL DEPENDS ${man_page} ${man_page}.gz)
  install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual page")
endif()

# The Debian package's copyright file and changelog, made from the templates
# in packaging/debian. They are Debian's own documents, so only the package
# carries them: the component is left out of a plain cmake --install.
set(deb_doc_dir ${PROJECT_BINARY_DIR}/packaging/debian)
add_custom_command(
  OUTPUT ${deb_doc_dir}/copyright ${deb_doc_dir}/changelog ${deb_doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DOUTPUT_DIR=${deb_doc_dir}
          -DPROJECT_NAME=${PROJECT_NAME} -DPROJECT_VERSION=${PROJECT_VERSION}
          -P ${PROJECT_SOURCE_DIR}/packaging/debian/generate.cmake
  # -n leaves out the name and time stamp, so the package is reproducible.
  COMMAND gzip -9 -n -f -k ${deb_doc_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/generate.cmake
          ${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
          ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Generating the Debian copyright file and changelog"
  VERBATIM)
add_custom_target(velk-deb-doc ALL
  DEPENDS ${deb_doc_dir}/copyright ${deb_doc_dir}/changelog.gz)
install(FILES ${deb_doc_dir}/copyright ${deb_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(VELK_PACKAGE_MAINTAINER "velk-check-time developers <dev@velk.invalid>" CACHE STRING
    "Maintainer field of the Debian package (a name and a mail address)")

set(CPACK_PACKAGE_NAME velk-check-time)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "velk-check-time")
set(CPACK_PACKAGE_CONTACT ${VELK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Icinga checks related to system time and RTC")
set(CPACK_PACKAGE_DESCRIPTION
    "Monitoring plugin with four checks of the system clock: rtc-drift compares\n\
it with the RTC, as seen by the time-and-date service on the system D-Bus;\n\
ntp-drift compares it with an NTP server; sync-status tells whether the\n\
kernel still keeps it synchronised; daemon-status asks the time daemon\n\
(chronyd or systemd-timesyncd) about its sources. It comes with the Icinga 2\n\
CheckCommand definitions velk_rtc_drift, velk_ntp_drift, velk_sync_status\n\
and velk_daemon_status, and has diagnostic subcommands that read, set and\n\
probe an RTC device directly.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything a plain install has, and the Debian documents.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) derives the library dependencies from the binary's
# dynamic section. rtc-drift loads libsystemd at run time (the binary's
# .note.dlopen declares it), so dpkg-shlibdeps cannot see it: this is the one
# place that names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build packages for its target (cpack would take the build machine's
# architecture); dpkg-shlibdeps then reads the target's libraries, which
# multiarch installs beside the build machine's.
if(CMAKE_CROSSCOMPILING)
  execute_process(
    COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# 241 is the first sd-bus with every function of the table (sd_bus_close_unref).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0 (>= 241)")
# ntp-drift --nts loads GnuTLS the same way (its note says "recommended").
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgnutls30")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "icinga2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "icinga2-bin")
include(CPack)

# A stripped install also loses the compilers' version notes, as dh_strip
# does for Debian's packages. Runs last, over every ELF file installed.
set(strip_notes [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      set(file "$ENV{DESTDIR}${installed}")
      file(READ "${file}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46" AND NOT IS_SYMLINK "${file}")
        execute_process(
          COMMAND "@CMAKE_OBJCOPY@" --remove-section=.comment --remove-section=.note "${file}"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]])
string(CONFIGURE "${strip_notes}" strip_notes @ONLY)
install(CODE "${strip_notes}" ALL_COMPONENTS)
