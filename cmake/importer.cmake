# The importer: three libraries, one per layer, calls downward only.  Qt is
# linked by the user-interface layer and the program alone, so the framework
# and the engine run in headless tests.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

lumaroo_library(importer_framework importer/framework)
target_link_libraries(importer_framework PUBLIC platform)

lumaroo_library(importer_engine importer/engine)
target_link_libraries(importer_engine PUBLIC importer_framework media)

lumaroo_library(importer_ui importer/ui)
target_link_libraries(importer_ui PUBLIC importer_engine Qt6::Widgets)

add_executable(LMRDCFImporter ${PROJECT_SOURCE_DIR}/importer/LMRDCFImporter.cpp)
target_link_libraries(LMRDCFImporter PRIVATE importer_ui)
set_target_properties(LMRDCFImporter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMAROO_IMPORTER_DIR})
add_dependencies(LMRDCFImporter LMRMPThumb)

# What the program reads beside itself: the first line of version.txt is what
# the About box shows after its own "version" text, so it is the number alone.
file(WRITE ${LUMAROO_IMPORTER_DIR}/version.txt "${PROJECT_VERSION}\n")

# The language files and pictures the importer reads beside itself.  The
# pictures are drawn at build time, so no binary file is kept in the sources.
file(GLOB importer_lang_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/importer/resources/lang/*.txt)
set(importer_resources)
foreach(src ${importer_lang_sources})
  get_filename_component(name ${src} NAME)
  set(out ${LUMAROO_IMPORTER_DIR}/lang/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND importer_resources ${out})
endforeach()

find_program(LUMAROO_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
find_program(LUMAROO_CONVERT convert REQUIRED)
set(res ${LUMAROO_IMPORTER_DIR}/res)
# PNG and BMP writers stamp the time; leaving it out keeps the files stable.
set(stable -define png:exclude-chunks=date,time +set date:create +set date:modify)
add_custom_command(OUTPUT ${res}/icon128.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${res}
  COMMAND ${LUMAROO_CONVERT} -size 128x128 xc:none
    -fill "#2a6fb0" -draw "roundrectangle 8,8 119,119 18,18"
    -fill white -draw "polygon 64,104 32,66 52,66 52,26 76,26 76,66 96,66"
    ${stable} PNG32:${res}/icon128.png
  VERBATIM)
# The two button strips: four 24 x 24 images stacked (normal, pushed,
# disabled, hover), 200 in 24 bits, 201 in 32 bits with alpha.
add_custom_command(OUTPUT ${res}/bmp200.bmp ${res}/bmp201.bmp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${res}
  COMMAND ${LUMAROO_CONVERT} -size 24x24 "xc:#d8d8d8" "xc:#a8b8c8" "xc:#eeeeee" "xc:#c8dcf0" -append
    -fill "#2a6fb0" -draw "polygon 12,18 5,10 19,10"
    -fill "#2a6fb0" -draw "polygon 12,42 5,34 19,34"
    -fill "#b0b0b0" -draw "polygon 12,66 5,58 19,58"
    -fill "#2a6fb0" -draw "polygon 12,90 5,82 19,82"
    ${stable} BMP3:${res}/bmp200.bmp
  COMMAND ${LUMAROO_CONVERT} -size 24x96 xc:none
    -fill "#2a6fb0" -draw "circle 12,12 12,4" -draw "circle 12,36 12,29"
    -fill "#b0b0b0" -draw "circle 12,60 12,52"
    -fill "#4a8fd0" -draw "circle 12,84 12,76"
    -alpha on ${stable} -define bmp:format=bmp4 BMP:${res}/bmp201.bmp
  VERBATIM)
list(APPEND importer_resources ${res}/icon128.png ${res}/bmp200.bmp ${res}/bmp201.bmp)
add_custom_target(importer_resources ALL DEPENDS ${importer_resources})
add_dependencies(LMRDCFImporter importer_resources)
