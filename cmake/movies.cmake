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

# Movie plug-ins, built against the one ABI header in media/movie.  They carry
# no run path: their libraries come from the system's search path only, never
# from a folder someone could put a library in.
function(lumaroo_movie_plugin name output_dir)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    SKIP_BUILD_RPATH ON
    INSTALL_RPATH "")
endfunction()

lumaroo_movie_plugin(MPTest ${LUMAROO_SHARED_DIR} ${PROJECT_SOURCE_DIR}/plugins/MPTest/MPTest.cpp)

# Variants of the test plug-in that lack an export, for the manager's tests.
set(LUMAROO_TEST_PLUGIN_DIR ${CMAKE_BINARY_DIR}/testplugins)
lumaroo_movie_plugin(MPTestNoMerit ${LUMAROO_TEST_PLUGIN_DIR} ${PROJECT_SOURCE_DIR}/plugins/MPTest/MPTest.cpp)
target_compile_definitions(MPTestNoMerit PRIVATE MPTEST_NO_MERIT)
lumaroo_movie_plugin(MPTestNoAnalyzable ${LUMAROO_TEST_PLUGIN_DIR} ${PROJECT_SOURCE_DIR}/plugins/MPTest/MPTest.cpp)
target_compile_definitions(MPTestNoAnalyzable PRIVATE MPTEST_NO_ANALYZABLE)

add_library(ParseMP4Stub MODULE ${PROJECT_SOURCE_DIR}/plugins/ParseMP4/ParseMP4Stub.cpp)
set_target_properties(ParseMP4Stub PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${LUMAROO_TEST_PLUGIN_DIR}
  CXX_VISIBILITY_PRESET hidden)

if(LUMAROO_TESTS AND TARGET test_media_movie)
  add_dependencies(test_media_movie ParseMP4 ParseMP4Stub MPTest MPTestNoMerit MPTestNoAnalyzable)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
lumaroo_movie_plugin(MPFFmpeg ${LUMAROO_SHARED_DIR} ${PROJECT_SOURCE_DIR}/plugins/MPFFmpeg/MPFFmpeg.cpp)
target_link_libraries(MPFFmpeg PRIVATE PkgConfig::FFMPEG)
if(LUMAROO_TESTS AND TARGET test_plugins_mpffmpeg)
  add_dependencies(test_plugins_mpffmpeg MPFFmpeg)
endif()

# The movie thumbnail tool, beside the importer in the program folder.
add_library(thumbtool STATIC ${PROJECT_SOURCE_DIR}/thumbtool/MovieThumbServer.cpp)
target_link_libraries(thumbtool PUBLIC media platform)
add_executable(LMRMPThumb ${PROJECT_SOURCE_DIR}/thumbtool/LMRMPThumb.cpp)
target_link_libraries(LMRMPThumb PRIVATE thumbtool)
set_target_properties(LMRMPThumb PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LUMAROO_IMPORTER_DIR})
add_dependencies(LMRMPThumb MPTest MPFFmpeg)
if(LUMAROO_TESTS)
  lumaroo_area_tests(thumbtool thumbtool)
  foreach(target test_thumbtool_protocol test_media_movie)
    if(TARGET ${target})
      add_dependencies(${target} LMRMPThumb)
    endif()
  endforeach()
endif()
