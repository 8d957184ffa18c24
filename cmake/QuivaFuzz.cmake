# libFuzzer targets, built only by the `fuzz` preset (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, coverage for libFuzzer in every target):
#   fuzz/<stem>_fuzz.cpp -> executable fuzz_<stem>
# The action files' target also compiles qhost's step sources (all of tools/qhost but main.cpp).

option(QUIVA_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)
if(NOT QUIVA_FUZZ OR NOT TARGET hostkit)
    return()
endif()

file(GLOB QUIVA_QHOST_STEP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/qhost/*.cpp)
list(FILTER QUIVA_QHOST_STEP_SOURCES EXCLUDE REGEX "/main\\.cpp$")

file(GLOB QUIVA_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(source IN LISTS QUIVA_FUZZ_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    add_executable(fuzz_${stem} ${source})
    target_link_libraries(fuzz_${stem} PRIVATE hostkit_internals)
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    if(stem STREQUAL "actions")
        target_sources(fuzz_actions PRIVATE ${QUIVA_QHOST_STEP_SOURCES})
        target_include_directories(fuzz_actions PRIVATE ${CMAKE_SOURCE_DIR}/tools/qhost)
    endif()
    quiva_project_warnings(fuzz_${stem})
endforeach()
