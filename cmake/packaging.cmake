# What a user installs: `cmake --install` lays the files out, and CPack makes the Debian package
# (Linux) or the zipped release folder (Windows) from them. tools/release builds both.

include(GNUInstallDirs)

option(VELTO_RELEASE_FILES "Build what only the release files need (the man page)" OFF)

if(WIN32)
  # One folder: the dialog program and the command line (each carries the package and links
  # everything statically, so nothing else has to be beside them) and a README.
  install(TARGETS VeltoUpdate velto RUNTIME DESTINATION .)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in"
                 "${CMAKE_BINARY_DIR}/packaging/README.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/README.txt" DESTINATION .)
else()
  install(TARGETS velto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # velto --simulate finds the simulator beside itself.
  if(TARGET velto-sim)
    install(TARGETS velto-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  # The device table where velto looks for it, and the rules that keep ModemManager off the
  # router's ports where udev reads a package's rules.
  install(FILES "${PROJECT_SOURCE_DIR}/data/usb-devices.json"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/velto)
  install(FILES "${PROJECT_SOURCE_DIR}/data/70-velto.rules" DESTINATION /lib/udev/rules.d)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION ${CMAKE_INSTALL_DOCDIR})

  if(VELTO_RELEASE_FILES)
    # The man page is the program's own --help-all (every command's options) and --version, so
    # the two cannot disagree; the sections --help has no room for come from data/velto.h2m.
    find_program(VELTO_HELP2MAN help2man REQUIRED)
    find_program(VELTO_GZIP gzip REQUIRED)
    set(man "${CMAKE_BINARY_DIR}/man/velto.1")
    set(man_env "")
    if(VELTO_SOURCE_DATE)
      set(man_env "SOURCE_DATE_EPOCH=${VELTO_SOURCE_DATE}")
    endif()
    add_custom_command(
      OUTPUT "${man}.gz"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
      COMMAND ${CMAKE_COMMAND} -E env ${man_env} "${VELTO_HELP2MAN}" --no-info --section=1
              "--name=firmware update and calibration tool for the Mobile WiFi router"
              --help-option=--help-all "--include=${PROJECT_SOURCE_DIR}/data/velto.h2m"
              "--output=${man}" $<TARGET_FILE:velto>
      COMMAND "${VELTO_GZIP}" -9nf "${man}"
      DEPENDS velto "${PROJECT_SOURCE_DIR}/data/velto.h2m"
      COMMENT "Writing the man page from velto --help"
      VERBATIM)
    add_custom_target(velto_man ALL DEPENDS "${man}.gz")
    install(FILES "${man}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(CPACK_PACKAGE_NAME velto)
set(CPACK_PACKAGE_VENDOR "Velto Update developers")
set(CPACK_PACKAGE_VERSION "${VELTO_RELEASE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "firmware update and calibration tool for the Mobile WiFi router")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "velto-${VELTO_RELEASE_VERSION}-windows")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velto Update developers <developers@velto.invalid>")
  set(CPACK_PACKAGE_DESCRIPTION
      "Finds the router's diagnostic serial port, shows its firmware version and updates it from \
the firmware package the tool carries inside itself, saving and restoring the router's per-unit \
calibration. Includes velto-sim, a simulated router to try it on.")
  # What the programs link against (Debian 12's GCC 12 and glibc), by Debian's names; the
  # storage-mode switch runs usb_modeswitch when it is there.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libudev1 (>= 183)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "usb-modeswitch")
endif()
include(CPack)
