# QUIVA_SANITIZE selects the sanitizers for every target of the project. They are set for the
# whole directory tree rather than per target so that no executable, library or plug-in module is
# ever left out: mixing instrumented and plain project code hides the very faults we look for.

set(QUIVA_SANITIZE "" CACHE STRING "Sanitizers: empty, \"address,undefined\" or \"thread\"")
set_property(CACHE QUIVA_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")

if(QUIVA_SANITIZE STREQUAL "")
    return()
endif()

if(NOT QUIVA_SANITIZE MATCHES "^(address,undefined|thread)$")
    message(FATAL_ERROR "QUIVA_SANITIZE must be empty, \"address,undefined\" or \"thread\", "
                        "not \"${QUIVA_SANITIZE}\"")
endif()

set(_quiva_sanitize_flags -fsanitize=${QUIVA_SANITIZE} -fno-omit-frame-pointer)
if(QUIVA_SANITIZE MATCHES "undefined")
    # Undefined behaviour must fail the test that hits it, not scroll past as a warning.
    list(APPEND _quiva_sanitize_flags -fno-sanitize-recover=all)
endif()

add_compile_options(${_quiva_sanitize_flags})
add_link_options(${_quiva_sanitize_flags})
unset(_quiva_sanitize_flags)
