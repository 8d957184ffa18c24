# Test plug-ins, GoogleTest executables and Google Benchmark programs. Everything here needs the
# host kit, and each piece appears only once its directory holds sources.
#
#   tests/fixtures/<stem>.cpp, stem ending in _plugin -> module test_plugins/<stem>/<stem>.so
#   tests/<dir>/*.cpp   -> executable <dir>_tests (not for tests/fixtures and tests/scenes)
#   bench/<stem>.cpp    -> executable bench_<stem> (built, never run as a test)
# (paths relative to the build directory)
#
# Test programs know the source and build trees from the compile definitions QUIVA_TEST_SOURCE_DIR
# and QUIVA_TEST_BUILD_DIR (no environment needed, so they run the same outside ctest). Tests are
# named "<dir>.<Suite>.<Test>" so that equal names in two executables cannot collide, and a test
# that GoogleTest skipped counts as skipped, not passed (scripts/test.sh fails on any).
#
# ThreadSanitizer runs the render and threading tests only: those whose name contains "Thread" or
# "Render" (case-sensitive, so name the suite or the test that way). The selection is the name
# filter of the `tsan` test preset in CMakePresets.json, i.e. `ctest -R "Thread|Render"`. Labels
# would need a second discovery per executable, which gtest_discover_tests cannot do.

if(NOT TARGET hostkit)
    return()
endif()

set(_quiva_test_dependencies)
foreach(target IN ITEMS qhost quiva_shaders)
    if(TARGET ${target})
        list(APPEND _quiva_test_dependencies ${target})
    endif()
endforeach()

file(GLOB QUIVA_FIXTURE_PLUGINS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/*_plugin.cpp)
foreach(source IN LISTS QUIVA_FIXTURE_PLUGINS)
    get_filename_component(name ${source} NAME_WE)
    add_library(${name} MODULE ${source})
    target_link_libraries(${name} PRIVATE hostkit)
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_plugins/${name})
    quiva_project_warnings(${name})
    list(APPEND _quiva_test_dependencies ${name})
endforeach()

file(GLOB QUIVA_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir IN LISTS QUIVA_TEST_DIRS)
    get_filename_component(name ${dir} NAME)
    if(NOT IS_DIRECTORY ${dir} OR name STREQUAL "fixtures" OR name STREQUAL "scenes")
        continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(NOT sources)
        continue()
    endif()
    if(NOT TARGET GTest::gtest_main)
        find_package(GTest REQUIRED)
    endif()
    add_executable(${name}_tests ${sources})
    target_link_libraries(${name}_tests PRIVATE hostkit_internals quiva_generated GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE
        QUIVA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUIVA_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}")
    quiva_project_warnings(${name}_tests)
    if(_quiva_test_dependencies)
        add_dependencies(${name}_tests ${_quiva_test_dependencies})
    endif()
    gtest_discover_tests(${name}_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${name}."
        PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()

# Unit tests of the plug-in's objects link them directly instead of loading the module.
if(TARGET plugin_tests AND TARGET quiva_shaders_objects)
    target_link_libraries(plugin_tests PRIVATE quiva_shaders_objects)
    # Unit tests of the plug-in's objects read the plug-in's own shared header.
    target_include_directories(plugin_tests PRIVATE ${CMAKE_SOURCE_DIR}/source/shader)
endif()

# Tests that run many sessions of qhost's action steps run them in their own process, through
# qhost's steps library, as the Python module does.
if(TARGET undo_sessions_tests AND TARGET qhost_steps)
    target_link_libraries(undo_sessions_tests PRIVATE qhost_steps)
endif()

file(GLOB QUIVA_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
if(QUIVA_BENCH_SOURCES)
    find_package(benchmark REQUIRED)
endif()
foreach(source IN LISTS QUIVA_BENCH_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    add_executable(bench_${stem} ${source})
    target_link_libraries(bench_${stem} PRIVATE hostkit_internals quiva_generated
                                                benchmark::benchmark_main)
    if(TARGET quiva_shaders_objects)
        target_link_libraries(bench_${stem} PRIVATE quiva_shaders_objects)
        target_include_directories(bench_${stem} PRIVATE ${CMAKE_SOURCE_DIR}/source/shader)
    endif()
    if(TARGET quiva_shaders)
        add_dependencies(bench_${stem} quiva_shaders)
    endif()
    quiva_project_warnings(bench_${stem})
endforeach()

unset(_quiva_test_dependencies)

# The host kit's wings include only wings below them.
add_test(NAME layout.HostKitWings COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-wings.sh)
