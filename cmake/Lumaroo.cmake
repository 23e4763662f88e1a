# Libraries and tests are collected from the folder layout, so adding a
# source or test file needs no edit here.

# One static library per subsystem area, from every .cpp below `dir`.
function(lumaroo_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY LUMAROO_LIBRARIES ${name})
endfunction()

# One test executable per area: tests/<subsystem>/<area>/*.cpp becomes
# test_<subsystem>_<area>, linked against the library `lib` (default: the
# subsystem's name) and GoogleTest.  Files in tests/<subsystem>/support are
# shared helpers linked into every test of that subsystem.
function(lumaroo_area_tests subsystem)
  set(lib ${subsystem})
  if(ARGC GREATER 1)
    set(lib ${ARGV1})
  endif()
  file(GLOB areas LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/${subsystem}/*)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${subsystem}/support/*.cpp)
  foreach(area_dir ${areas})
    if(NOT IS_DIRECTORY ${area_dir})
      continue()
    endif()
    get_filename_component(area ${area_dir} NAME)
    if(area STREQUAL "support" OR area STREQUAL "fuzz")
      continue()
    endif()
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${area_dir}/*.cpp)
    if(NOT tests)
      continue()
    endif()
    string(REPLACE "/" "_" target test_${subsystem}_${area})
    add_executable(${target} ${tests} ${support})
    target_link_libraries(${target} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      LUMAROO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      LUMAROO_BUILD_DIR="${CMAKE_BINARY_DIR}"
      LUMAROO_SUITE_DIR="${CMAKE_BINARY_DIR}/suite")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "LUMAROO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

# Fuzz targets: tests/<subsystem>/fuzz/<name>.cpp, each defining
# LLVMFuzzerTestOneInput.  With LUMAROO_FUZZ they become libFuzzer binaries
# (scripts/fuzz runs them); otherwise they are linked with a small driver that
# replays tests/<subsystem>/fuzz/corpus/<name>/ (when present) plus the inputs
# that tests/<subsystem>/fuzz/<name>.seeds.sh writes at test time.
function(lumaroo_fuzzers)
  get_property(libs GLOBAL PROPERTY LUMAROO_LIBRARIES)
  file(GLOB_RECURSE targets CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*/fuzz/*.cpp)
  foreach(src ${targets})
    get_filename_component(name ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    add_executable(fuzz_${name} ${src})
    target_link_libraries(fuzz_${name} PRIVATE ${libs})
    target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    if(LUMAROO_FUZZ)
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    else()
      target_sources(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
      add_test(NAME fuzz_replay_${name}
        COMMAND ${CMAKE_COMMAND} -E env LUMAROO_BUILD_DIR=${CMAKE_BINARY_DIR}
          ${PROJECT_SOURCE_DIR}/tests/support/replay-corpus $<TARGET_FILE:fuzz_${name}> ${dir} ${name})
    endif()
  endforeach()
endfunction()
