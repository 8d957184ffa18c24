# Symbol headers generated from the plug-in's descriptions.
#
# `resgen <file.res> <out.h>` turns each res/description/<name>.res into
# ${QUIVA_GENERATED_DIR}/description/<name>.h, so code includes "description/<name>.h".
# Targets that need the headers link `quiva_generated`: it carries the include directory and,
# once resgen exists, the build order that makes the headers exist before anything compiles.

set(QUIVA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUIVA_GENERATED_DIR}/description)

add_library(quiva_generated INTERFACE)
target_include_directories(quiva_generated INTERFACE ${QUIVA_GENERATED_DIR})

file(GLOB QUIVA_RESGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/resgen/*.cpp)
if(NOT QUIVA_RESGEN_SOURCES OR NOT TARGET hostkit)
    return()
endif()

add_executable(resgen ${QUIVA_RESGEN_SOURCES})
target_link_libraries(resgen PRIVATE hostkit_internals)
quiva_project_warnings(resgen)

file(GLOB QUIVA_DESCRIPTION_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/description/*.res)
set(_quiva_headers)
foreach(res IN LISTS QUIVA_DESCRIPTION_FILES)
    get_filename_component(name ${res} NAME_WE)
    set(header ${QUIVA_GENERATED_DIR}/description/${name}.h)
    # Written through a temporary file and copied only when it differs: a rebuilt resgen that
    # produces the same header then leaves the plug-in's objects alone.
    add_custom_command(
        OUTPUT ${header}
        COMMAND resgen ${res} ${header}.tmp
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${header}.tmp ${header}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${header}.tmp
        DEPENDS resgen ${res}
        COMMENT "Generating description/${name}.h"
        VERBATIM)
    list(APPEND _quiva_headers ${header})
endforeach()

add_custom_target(quiva_generated_headers DEPENDS ${_quiva_headers})
add_dependencies(quiva_generated quiva_generated_headers)
unset(_quiva_headers)
