# External libraries and generated files of the platform library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
target_link_libraries(platform PUBLIC PkgConfig::BLKID)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(platform PUBLIC PkgConfig::LIBXML2)

# HKEY_LOCAL_MACHINE of the build tree.
include(${CMAKE_CURRENT_LIST_DIR}/platform-hive.cmake)
lumaroo_write_machine_hive(${LUMAROO_SUITE_DIR}/etc/machine.reg ${LUMAROO_SUITE_DIR})
