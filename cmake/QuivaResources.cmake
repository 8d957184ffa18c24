# Symbol headers generated from description resources.
#
# `resgen [--namespace NAME] <file.res> <out.h>` turns a description resource into an enum of its
# parameter symbols. resgen is built from the resource parser alone (host/src/core/
# kit_resource_parse.cpp), so the host kit itself can use what it generates:
#   res/description/<name>.res       -> ${QUIVA_GENERATED_DIR}/description/<name>.h (the plug-in's;
#                                       targets link `quiva_generated`)
#   host/res/description/<name>.res  -> ${QUIVA_HOST_GENERATED_DIR}/description/<name>.h, enums in
#                                       namespace kit (the host's own nodes; `quiva_host_generated`)
# Code includes "description/<name>.h".

set(QUIVA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(QUIVA_HOST_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated_host)
file(MAKE_DIRECTORY ${QUIVA_GENERATED_DIR}/description ${QUIVA_HOST_GENERATED_DIR}/description)

add_library(quiva_generated INTERFACE)
target_include_directories(quiva_generated INTERFACE ${QUIVA_GENERATED_DIR})
add_library(quiva_host_generated INTERFACE)
target_include_directories(quiva_host_generated INTERFACE ${QUIVA_HOST_GENERATED_DIR})

file(GLOB QUIVA_RESGEN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/resgen/*.cpp)
if(NOT QUIVA_RESGEN_SOURCES)
    return()
endif()

find_package(nlohmann_json REQUIRED)
add_executable(resgen ${QUIVA_RESGEN_SOURCES} ${CMAKE_SOURCE_DIR}/host/src/core/kit_resource_parse.cpp)
target_include_directories(resgen PRIVATE ${CMAKE_SOURCE_DIR}/host/src ${CMAKE_SOURCE_DIR}/host/include)
target_link_libraries(resgen PRIVATE nlohmann_json::nlohmann_json)
quiva_project_warnings(resgen)

# quiva_generate_symbols(TARGET DIR OUT_DIR [resgen options]): a header per DIR/*.res in
# OUT_DIR/description, made before anything that links TARGET compiles.
function(quiva_generate_symbols target dir out_dir)
    file(GLOB res_files CONFIGURE_DEPENDS ${dir}/*.res)
    set(headers)
    foreach(res IN LISTS res_files)
        get_filename_component(name ${res} NAME_WE)
        set(header ${out_dir}/description/${name}.h)
        # Written through a temporary file and copied only when it differs: a rebuilt resgen that
        # produces the same header then leaves the objects that include it alone.
        add_custom_command(
            OUTPUT ${header}
            COMMAND resgen ${ARGN} ${res} ${header}.tmp
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${header}.tmp ${header}
            COMMAND ${CMAKE_COMMAND} -E rm -f ${header}.tmp
            DEPENDS resgen ${res}
            COMMENT "Generating description/${name}.h"
            VERBATIM)
        list(APPEND headers ${header})
    endforeach()
    add_custom_target(${target}_headers DEPENDS ${headers})
    add_dependencies(${target} ${target}_headers)
endfunction()

quiva_generate_symbols(quiva_generated ${CMAKE_SOURCE_DIR}/res/description ${QUIVA_GENERATED_DIR})
quiva_generate_symbols(quiva_host_generated ${CMAKE_SOURCE_DIR}/host/res/description
                       ${QUIVA_HOST_GENERATED_DIR} --namespace kit)
