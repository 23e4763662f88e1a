# Movies: the MP4 parser library, the movie plug-ins, the thumbnail tool and
# their tests.  The libraries and programs land in the suite layout.

# The box walker of libParseMP4.so, shared with its fuzz target.
add_library(parsemp4_walker STATIC ${PROJECT_SOURCE_DIR}/plugins/ParseMP4/Mp4BoxWalker.cpp)
target_include_directories(parsemp4_walker PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(parsemp4_walker PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(ParseMP4 SHARED ${PROJECT_SOURCE_DIR}/plugins/ParseMP4/ParseMP4.cpp)
target_link_libraries(ParseMP4 PRIVATE parsemp4_walker)
set_target_properties(ParseMP4 PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${LUMAROO_IMPORTER_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

if(TARGET fuzz_Mp4BoxWalkerFuzz)
  target_link_libraries(fuzz_Mp4BoxWalkerFuzz PRIVATE parsemp4_walker)
endif()

if(LUMAROO_TESTS)
  lumaroo_area_tests(plugins platform)
  if(TARGET test_plugins_parsemp4)
    add_dependencies(test_plugins_parsemp4 ParseMP4)
  endif()
endif()
