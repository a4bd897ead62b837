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
install(FILES ${twrv_pkg}/debian/copyright ${twrv_pkg_out}/changelog.Debian.gz
        DESTINATION share/doc/twrv)
install(FILES ${twrv_pkg_out}/registry.reg DESTINATION /etc/twrv
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${twrv_pkg}/twRVWebServer.ini DESTINATION /etc/twrv)
install(FILES ${twrv_pkg}/twRVPerformance.service DESTINATION /lib/systemd/system)
# The PAM service of the remote command page's account logons.
install(FILES ${CMAKE_SOURCE_DIR}/share/pam/twrv-rexec DESTINATION /etc/pam.d)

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
include(CPack)
