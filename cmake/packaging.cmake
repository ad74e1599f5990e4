# What `cmake --install` puts where, and the packages CPack makes of it: a
# .deb from a native Linux build, a zip from the Windows cross build. The
# version is the project()'s own.
include(GNUInstallDirs)

# Windows: each program carries its icon (made at build time from
# cmake/icons/<target>.svg with rsvg-convert and icotool), an application
# manifest and a version resource that Explorer's Properties show; and it is
# linked for the system's protections: ASLR with high entropy (the image
# keeps its relocations), and DEP.
if(WIN32)
  find_program(AIRLOG_RSVG_CONVERT rsvg-convert REQUIRED)
  find_program(AIRLOG_ICOTOOL icotool REQUIRED)
endif()
function(airlog_windows_program target description)
  if(NOT WIN32)
    return()
  endif()
  set(AIRLOG_RC_NAME ${target})
  set(AIRLOG_RC_FILE ${target}.exe)
  set(AIRLOG_RC_DESCRIPTION "${description}")
  set(AIRLOG_RC_MINOR 0)
  set(AIRLOG_RC_PATCH 0)
  if(PROJECT_VERSION_MINOR)
    set(AIRLOG_RC_MINOR ${PROJECT_VERSION_MINOR})
  endif()
  if(PROJECT_VERSION_PATCH)
    set(AIRLOG_RC_PATCH ${PROJECT_VERSION_PATCH})
  endif()
  set(AIRLOG_RC_VERSION ${PROJECT_VERSION_MAJOR}.${AIRLOG_RC_MINOR}.${AIRLOG_RC_PATCH}.0)
  set(out ${PROJECT_BINARY_DIR}/package)
  set(AIRLOG_RC_ICON ${out}/${target}.ico)
  set(AIRLOG_RC_MANIFEST ${out}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${AIRLOG_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.rc.in ${out}/${target}.rc @ONLY)

  # The sizes Explorer and the taskbar ask for; the largest stored as PNG.
  set(svg ${PROJECT_SOURCE_DIR}/cmake/icons/${target}.svg)
  set(pngs)
  set(commands)
  foreach(size IN ITEMS 16 24 32 48 64 256)
    set(png ${out}/${target}-${size}.png)
    list(APPEND pngs ${png})
    list(APPEND commands COMMAND ${AIRLOG_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
  endforeach()
  list(POP_BACK pngs largest)
  add_custom_command(OUTPUT ${AIRLOG_RC_ICON}
    ${commands}
    COMMAND ${AIRLOG_ICOTOOL} -c -o ${AIRLOG_RC_ICON} ${pngs} -r ${largest}
    DEPENDS ${svg}
    COMMENT "Making the icon of ${target}.exe"
    VERBATIM)
  # The program may be made in another folder than this one: its icon is a
  # target of its own that it waits for.
  add_custom_target(${target}_icon DEPENDS ${AIRLOG_RC_ICON})
  add_dependencies(${target} ${target}_icon)
  set_source_files_properties(${out}/${target}.rc TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS "${AIRLOG_RC_ICON};${AIRLOG_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${out}/${target}.rc)
  target_link_options(${target} PRIVATE -Wl,--dynamicbase,--high-entropy-va,--nxcompat)
endfunction()

set(AIRLOG_PACKAGE_SUMMARY "console data logger for a serial-line lab instrument")
set(AIRLOG_PACKAGE_DESCRIPTION
  "airlog reads the signed whole-number readings that a lab instrument sends
over a serial line, averages every 1800 of them and appends each mean, with
its time stamp, to air-voltage.log in the working directory. It runs in a
text console or terminal and is made to run unattended for weeks.
.
airlog-plot draws one or more of these logs as a self-contained SVG chart;
airlog-sim plays the instrument on a pseudo-terminal, for trying airlog
without one.")

if(WIN32)
  # Windows: the executables and the texts side by side in one folder, the
  # texts with CR LF line ends so that Notepad of any age shows them whole.
  # The operator's guides (docs/windows/) also start with a UTF-8 byte order
  # mark, without which an older Notepad takes their accents for another
  # code page.
  set(AIRLOG_INSTALL_BINDIR .)
  string(ASCII 239 187 191 utf8_bom)
  foreach(text IN ITEMS LICENSE docs/windows/README.txt docs/windows/LEGGIMI.txt)
    file(READ ${PROJECT_SOURCE_DIR}/${text} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    get_filename_component(stem ${text} NAME_WE)
    if(text MATCHES "^docs/windows/")
      string(REGEX REPLACE "^${utf8_bom}" "" content "${content}")
      set(content "${utf8_bom}${content}")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/package/${stem}.txt "${content}")
    install(FILES ${PROJECT_BINARY_DIR}/package/${stem}.txt DESTINATION .)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
  endforeach()
  # The script that makes airlog start at every sign-in; cmd.exe reads its
  # labels reliably only with CR LF line ends.
  file(READ ${PROJECT_SOURCE_DIR}/service/airlog-avvio-automatico.cmd content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${PROJECT_BINARY_DIR}/package/airlog-avvio-automatico.cmd "${content}")
  install(PROGRAMS ${PROJECT_BINARY_DIR}/package/airlog-avvio-automatico.cmd DESTINATION .)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/service/airlog-avvio-automatico.cmd)
else()
  set(AIRLOG_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  install(FILES man/airlog.1 man/airlog-sim.1 man/airlog-plot.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The loggers as services: the template unit, the generator that gives each
  # its virtual console, their system user, and an example of the settings.
  install(FILES service/airlog@.service DESTINATION lib/systemd/system)
  install(PROGRAMS service/airlog-tty-generator DESTINATION lib/systemd/system-generators)
  install(FILES service/airlog.sysusers DESTINATION lib/sysusers.d RENAME airlog.conf)
  install(FILES service/example.conf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME lab.conf)
  install(FILES service/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME airlog)

  # The programs are built with the hardening flags Debian builds its own
  # packages with (fortify, stack protector, read-only relocations bound at
  # once, PIE), when dpkg-buildflags is there to give them. The sanitizer and
  # fuzzing builds keep their own.
  find_program(AIRLOG_DPKG_BUILDFLAGS dpkg-buildflags)
  if(AIRLOG_DPKG_BUILDFLAGS AND NOT AIRLOG_SANITIZE AND NOT AIRLOG_FUZZ)
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${AIRLOG_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      set(AIRLOG_DEB_${kind} ${flags})
    endforeach()
    # Level 3 also checks copies whose size is known only at run time, as
    # newer dpkg-buildflags give it: without it the chart program, whose
    # copies are all of that kind, would have no checked function at all.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
      list(TRANSFORM AIRLOG_DEB_CPPFLAGS REPLACE "^-D_FORTIFY_SOURCE=2$" "-D_FORTIFY_SOURCE=3")
    endif()
    # The build directory's name leaves no trace either (the build ID covers
    # the debugging sections, whose working directory is the build's).
    add_compile_options(${AIRLOG_DEB_CPPFLAGS} ${AIRLOG_DEB_CXXFLAGS} -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
    add_link_options(${AIRLOG_DEB_LDFLAGS})
  endif()
endif()

set(CPACK_PACKAGE_NAME airlog)
set(CPACK_PACKAGE_VENDOR "the airlog authors")
set(AIRLOG_MAINTAINER "the airlog authors <maintainers@airlog.example>" CACHE STRING
  "The maintainer named in the packages: a name and an address in angle brackets")
set(CPACK_PACKAGE_CONTACT "${AIRLOG_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${AIRLOG_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${AIRLOG_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian's own layout for what a package must carry beside the programs:
  # compressed manual pages, the copyright file and a changelog.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-tidy.cmake)
  # The settings under /etc are the administrator's: dpkg keeps their changes
  # (ship/conffiles). The loggers' user is made, and systemd told of the
  # units, on installation.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/ship/conffiles
      ${PROJECT_SOURCE_DIR}/service/postinst ${PROJECT_SOURCE_DIR}/service/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
