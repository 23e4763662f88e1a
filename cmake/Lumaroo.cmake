# Libraries and tests are collected from the folder layout, so adding a
# source or test file needs no edit here.

# One static library per subsystem area, from every .cpp below `dir`.
# A folder without sources yet still gives a library, so that its dependants
# link while the folder is being filled.
function(lumaroo_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    set(sources ${CMAKE_BINARY_DIR}/empty/${name}.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY LUMAROO_LIBRARIES ${name})
endfunction()

# The helpers every test may use, whatever its subsystem: the volume fakes,
# the card builder, the private-mount-namespace runner, the registry folder.
# They link no Qt; widget helpers stay with the user-interface tests.
function(lumaroo_test_support)
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*/support/*.cpp)
  list(FILTER support EXCLUDE REGEX "/tests/support/")
  add_library(test_support STATIC ${support})
  target_link_libraries(test_support PUBLIC media platform GTest::gtest GTest::gmock)
  target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(test_support PUBLIC
    LUMAROO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LUMAROO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    LUMAROO_SUITE_DIR="${CMAKE_BINARY_DIR}/suite"
    LUMAROO_STUB_BROWSER="$<TARGET_FILE:LMRBrowserStub>")

  # The browser of the suite is not ours: tests install this stub as
  # <suite>/Browser/LMRBrowser (ScopedStubBrowser).
  add_executable(LMRBrowserStub ${PROJECT_SOURCE_DIR}/tests/support/LMRBrowserStub.cpp)
  set_target_properties(LMRBrowserStub PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)
  add_dependencies(test_support LMRBrowserStub)
  # The crash test kills this program in the middle of an import.
  if(TARGET importer_engine)
    add_executable(ImportRunDriver ${PROJECT_SOURCE_DIR}/tests/support/ImportRunDriver.cpp)
    target_link_libraries(ImportRunDriver PRIVATE importer_engine)
    set_target_properties(ImportRunDriver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-programs)
    add_dependencies(test_support ImportRunDriver)
    target_compile_definitions(test_support PUBLIC LUMAROO_IMPORT_RUN_DRIVER="$<TARGET_FILE:ImportRunDriver>")
  endif()
  if(TARGET importer_resources)
    add_dependencies(test_support importer_resources LMRDCFImporter)
  endif()
endfunction()

# One test executable per area: tests/<subsystem>/<area>/*.cpp becomes
# test_<subsystem>_<area>, linked against the library `lib` (default: the
# library <subsystem>_<area> when there is one, else the subsystem's name),
# the shared test support and GoogleTest, with the process defaults that the
# programs' main applies.
function(lumaroo_area_tests subsystem)
  file(GLOB areas LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/tests/${subsystem}/*)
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
    set(lib ${subsystem})
    if(ARGC GREATER 1)
      set(lib ${ARGV1})
    elseif(TARGET ${subsystem}_${area})
      set(lib ${subsystem}_${area})
    endif()
    string(REPLACE "/" "_" target test_${subsystem}_${area})
    add_executable(${target} ${tests} ${PROJECT_SOURCE_DIR}/tests/support/TestProcessDefaults.cpp)
    target_link_libraries(${target} PRIVATE ${lib} test_support GTest::gtest GTest::gmock GTest::gtest_main)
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
