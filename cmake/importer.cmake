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
# the About box shows.
file(WRITE ${LUMAROO_IMPORTER_DIR}/version.txt "${PROJECT_NAME} ${PROJECT_VERSION}\n")
