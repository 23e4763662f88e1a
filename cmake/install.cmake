# The installed suite: the build's layout under the prefix (default
# /opt/lumaroo) with a machine hive naming that prefix.  The tmpfiles.d entry
# for the shared named-object folder and the desktop entry go below the prefix
# too, unless LUMAROO_SYSTEM_INTEGRATION_DIR names the system's own /usr (the
# Debian package does).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/lumaroo CACHE PATH "Install prefix" FORCE)
endif()
set(LUMAROO_SYSTEM_INTEGRATION_DIR "" CACHE PATH
  "Absolute folder for lib/tmpfiles.d and share/applications; empty: below the install prefix")

set(tmpfiles_dir lib/tmpfiles.d)
set(integration_dir "")
if(LUMAROO_SYSTEM_INTEGRATION_DIR)
  set(integration_dir ${LUMAROO_SYSTEM_INTEGRATION_DIR})
  set(tmpfiles_dir ${integration_dir}/lib/tmpfiles.d)
endif()

install(TARGETS LMRDCFImporter LMRMPThumb RUNTIME DESTINATION Importer)
install(TARGETS ParseMP4 LIBRARY DESTINATION Importer)
# The test plug-in MPTest is never installed: only the real movie plug-ins.
install(TARGETS MPFFmpeg LIBRARY DESTINATION Shared2)
install(FILES ${LUMAROO_IMPORTER_DIR}/version.txt DESTINATION Importer)
install(DIRECTORY ${LUMAROO_IMPORTER_DIR}/lang ${LUMAROO_IMPORTER_DIR}/res DESTINATION Importer OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/importer/desktop/lumaroo.tmpfiles.conf
  DESTINATION ${tmpfiles_dir} RENAME lumaroo.conf)

# Written at install time, so that the hive and the desktop entry name the
# prefix actually installed to (cmake --install --prefix X).
install(CODE "
  cmake_policy(SET CMP0053 NEW)
  include(\"${PROJECT_SOURCE_DIR}/cmake/platform-hive.cmake\")
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  lumaroo_write_machine_hive(\"\$ENV{DESTDIR}\${prefix}/etc/machine.reg\" \"\${prefix}\")
  if(NOT \"${integration_dir}\" STREQUAL \"\")
    set(applications \"\$ENV{DESTDIR}${integration_dir}/share/applications\")
  else()
    set(applications \"\$ENV{DESTDIR}\${prefix}/share/applications\")
  endif()
  set(LUMAROO_INSTALLED_IMPORTER \"\${prefix}/Importer/LMRDCFImporter\")
  set(LUMAROO_INSTALLED_ICON \"\${prefix}/Importer/res/icon128.png\")
  configure_file(\"${PROJECT_SOURCE_DIR}/importer/desktop/lumaroo-dcf-importer.desktop.in\"
    \"\${applications}/lumaroo-dcf-importer.desktop\" @ONLY)
  message(STATUS \"Installing: \${applications}/lumaroo-dcf-importer.desktop\")
")

# A Debian package of the installed suite: cpack -G DEB in a build configured
# with -DLUMAROO_SYSTEM_INTEGRATION_DIR=/usr (scripts/package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumaroo-importer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumaroo developers <lumaroo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Camera-media importer: copies photos and movies from camera cards")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by name at run time, so the shared-library scan cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgif7, libtiff6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/importer/desktop/postinst)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
