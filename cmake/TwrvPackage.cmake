# The Debian package (cmake --build build --target package): the programs,
# the images, the reference page templates and the counter name table, the
# settings store a system install starts with and the monitor list under
# /etc/twrv (conffiles), the systemd unit, and the maintainer scripts that
# make the directories and the key and stop and unregister the service.
set(twrv_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(twrv_pkg_out ${CMAKE_BINARY_DIR}/package-files)

add_custom_command(
  OUTPUT ${twrv_pkg_out}/images/RavelinMonitor.jpg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${twrv_pkg_out}/images
  COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/make-images.py ${twrv_pkg_out}/images >/dev/null
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-images.py
  COMMENT "Drawing the page images")
add_custom_command(
  OUTPUT ${twrv_pkg_out}/registry.reg
  COMMAND ${CMAKE_COMMAND} -E make_directory ${twrv_pkg_out}
  COMMAND ${twrv_pkg}/default-settings.sh $<TARGET_FILE:twrvreg> ${twrv_pkg_out}/registry.reg
  DEPENDS twrvreg ${twrv_pkg}/default-settings.sh ${CMAKE_SOURCE_DIR}/share/perflib/009.txt
          ${CMAKE_SOURCE_DIR}/scripts/perflib-names.sh
  COMMENT "Writing the default settings store of a system install")
add_custom_command(
  OUTPUT ${twrv_pkg_out}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${twrv_pkg_out}
  COMMAND gzip -9n -c ${twrv_pkg}/debian/changelog > ${twrv_pkg_out}/changelog.Debian.gz
  DEPENDS ${twrv_pkg}/debian/changelog)
add_custom_target(twrv_package_files ALL
  DEPENDS ${twrv_pkg_out}/images/RavelinMonitor.jpg ${twrv_pkg_out}/registry.reg
          ${twrv_pkg_out}/changelog.Debian.gz)

# Manual pages: roff sources in packaging/man, installed gzip -9n compressed
# (Debian policy 12.1) into share/man/man<section> of the prefix.
function(twrv_install_man_pages)
  foreach(page ${ARGN})
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE ".*\\." "" section ${name})
    set(out ${twrv_pkg_out}/man/${name}.gz)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${twrv_pkg_out}/man
      COMMAND gzip -9n -c ${page} > ${out}
      DEPENDS ${page})
    list(APPEND outs ${out})
    install(FILES ${out} DESTINATION share/man/man${section})
  endforeach()
  add_custom_target(twrv_man_pages ALL DEPENDS ${outs})
endfunction()
twrv_install_man_pages(
  ${twrv_pkg}/man/twRVPerf.8 ${twrv_pkg}/man/twrvreg.8 ${twrv_pkg}/man/twrvpasswd.8
  ${twrv_pkg}/man/twrvcounters.1 ${twrv_pkg}/man/twrvconsole.1 ${twrv_pkg}/man/twrvmsg.1
  ${twrv_pkg}/man/twrvsc.1)

install(TARGETS twRVPerf twrvreg twrvpasswd RUNTIME DESTINATION sbin)
install(TARGETS twrvcounters twrvconsole twrvmsg RUNTIME DESTINATION bin)
# The TLS module the monitor loads on first use, at the fixed place
# <prefix>/sbin/../lib/twrv/ (docs/tls.md).
install(TARGETS twrv_tls_module LIBRARY DESTINATION lib/twrv)
# The service calls the configuration utility makes on a remote server.
install(TARGETS twrvsc RUNTIME DESTINATION bin)
install(DIRECTORY ${twrv_pkg_out}/images/ DESTINATION share/twrv/images)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/web/templates/ DESTINATION share/twrv/templates)
install(FILES ${CMAKE_SOURCE_DIR}/share/perflib/009.txt DESTINATION share/twrv/perflib)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/engine/ DESTINATION share/twrv/engine)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/prometheus/ DESTINATION share/twrv/prometheus)
install(FILES ${twrv_pkg}/debian/copyright ${twrv_pkg_out}/changelog.Debian.gz
        DESTINATION share/doc/twrv)
install(FILES ${twrv_pkg_out}/registry.reg DESTINATION /etc/twrv
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${twrv_pkg}/twRVWebServer.ini DESTINATION /etc/twrv)
install(FILES ${twrv_pkg}/twRVPerformance.service DESTINATION /lib/systemd/system)
# Machines without systemd: an LSB init script over the built-in service manager.
install(PROGRAMS ${twrv_pkg}/twrv.init DESTINATION /etc/init.d RENAME twrv)
# The PAM service of the remote command page's account logons.
install(FILES ${CMAKE_SOURCE_DIR}/share/pam/twrv-rexec DESTINATION /etc/pam.d)

# ---- The configuration utility's package, twrv-config -----------------------
# The utility (GTK through wxWidgets) goes in a package of its own, so that
# the monitor's stays free of the desktop libraries: the program, its help
# page, a desktop entry and icon, and its manual page.
if(TARGET twRVPerfCfg)
  add_custom_command(
    OUTPUT ${twrv_pkg_out}/twRVPerfCfg.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${twrv_pkg_out}
    COMMAND gzip -9n -c ${twrv_pkg}/config/twRVPerfCfg.1 > ${twrv_pkg_out}/twRVPerfCfg.1.gz
    DEPENDS ${twrv_pkg}/config/twRVPerfCfg.1)
  add_custom_target(twrv_config_package_files ALL DEPENDS ${twrv_pkg_out}/twRVPerfCfg.1.gz)
  install(TARGETS twRVPerfCfg RUNTIME DESTINATION bin COMPONENT config)
  install(FILES "${CMAKE_SOURCE_DIR}/share/help/Tarnwell Ravelin Performance Monitor.htm"
          DESTINATION share/twrv/help COMPONENT config)
  install(FILES ${twrv_pkg}/config/twRVPerfCfg.desktop DESTINATION share/applications
          COMPONENT config)
  install(FILES ${twrv_pkg}/config/twrvperfcfg.svg
          DESTINATION share/icons/hicolor/scalable/apps COMPONENT config)
  install(FILES ${twrv_pkg_out}/twRVPerfCfg.1.gz DESTINATION share/man/man1 COMPONENT config)
  install(FILES ${twrv_pkg}/debian/copyright DESTINATION share/doc/twrv-config COMPONENT config)
  install(FILES ${twrv_pkg_out}/changelog.Debian.gz DESTINATION share/doc/twrv-config
          COMPONENT config)
endif()
# ---- end of twrv-config ------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twrv)
set(CPACK_PACKAGE_VERSION 4.3.0)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "twrv maintainers <maintainers@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "twrv maintainers <maintainers@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server health monitor with alerts and web reports")
# CPack puts the summary first and indents these lines; an empty line
# becomes the paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The monitor service twRVPerf samples the server's performance counters
(processor time, memory, swap, file handles, processes, failed logons,
kernel errors, disk queue and custom counters), raises numbered alerts
delivered by e-mail, to an alert log, a data file and an ODBC database,
and carries a small web server with status and report pages.

twrvreg edits its settings store; twrvcounters lists the counters;
twrvconsole watches the alerts and activity of one monitor or several from a terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (libc, libcrypt, unixODBC...) come from
# dpkg-shlibdeps. The alert database's default driver is SQLite's; the alert
# engine's scripts run with python3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# PAM, libcrypt and unixODBC's driver manager are opened by their sonames on
# first use (platform/system_library.h), so no program records them as
# needed and dpkg-shlibdeps cannot see them: their packages are named here,
# as the build machine's dpkg knows them (OpenSSL comes through the TLS
# module, which links it).
set(twrv_dlopen_deps "")
foreach(lib pam crypt odbc)
  find_library(twrv_pkg_lib_${lib} ${lib} REQUIRED)
  get_filename_component(real ${twrv_pkg_lib_${lib}} REALPATH)
  execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0)
    # Merged /usr: dpkg knows the library under /lib.
    string(REGEX REPLACE "^/usr/lib/" "/lib/" real "${real}")
    execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                    ERROR_QUIET)
  endif()
  if(rc EQUAL 0 AND owner MATCHES "^([^:,]+)")
    list(APPEND twrv_dlopen_deps ${CMAKE_MATCH_1})
  else()
    message(WARNING "No Debian package owns ${real}: add it to the package's Depends")
  endif()
endforeach()
list(JOIN twrv_dlopen_deps ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbcinst, python3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${twrv_pkg}/debian/conffiles ${twrv_pkg}/debian/postinst ${twrv_pkg}/debian/prerm
    ${twrv_pkg}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# ---- twrv-config: one .deb a component --------------------------------------
# Everything installed without a component is the monitor's package, twrv,
# with the settings above; the utility's component is twrv-config.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME twrv)
# The monitor's maintainer scripts and conffiles are its package's alone.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA})
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "")
set(CPACK_DEBIAN_CONFIG_PACKAGE_NAME twrv-config)
set(CPACK_DEBIAN_CONFIG_PACKAGE_SECTION admin)
# Its libraries (wxWidgets, GTK, libc...) from dpkg-shlibdeps alone.
set(CPACK_DEBIAN_CONFIG_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_CONFIG_PACKAGE_RECOMMENDS "twrv, xdg-utils, openssh-client")
set(CPACK_DEBIAN_CONFIG_DESCRIPTION "configuration utility of the server health monitor
twRVPerfCfg edits the settings of the monitor service twRVPerf on this
machine or on a remote server reached over ssh: the checks and custom
counters (with a counter browser), the administrators to alert and their
schedules, the alert-engine files, the logging, the web server and its
security; it starts, stops and restarts the service.")
# ---- end of twrv-config ------------------------------------------------------
include(CPack)
