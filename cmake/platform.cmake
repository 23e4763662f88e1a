# External libraries of the platform library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
target_link_libraries(platform PUBLIC PkgConfig::BLKID)
