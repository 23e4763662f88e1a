# The resize steps must give the same bytes on every build: no contraction
# into fused multiply-adds, and no folding of floating-point code across the
# rounding-mode switches.
file(GLOB media_exact_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/media/resize/*.cpp
  ${PROJECT_SOURCE_DIR}/media/transform/*.cpp)
set_source_files_properties(${media_exact_sources} PROPERTIES
  COMPILE_OPTIONS "-frounding-math;-ffp-contract=off")
# GPS positions are compared to the last bit with the formulas they follow.
set_source_files_properties(${PROJECT_SOURCE_DIR}/media/exif/XpExifValues.cpp PROPERTIES
  COMPILE_OPTIONS "-ffp-contract=off")

# The JPEG codec, linked: the importer does not start without it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
target_link_libraries(media PUBLIC PkgConfig::LIBJPEG)
