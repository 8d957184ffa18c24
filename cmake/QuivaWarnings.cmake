# Compiler warnings for the project's own code. Third-party headers come in through imported
# targets, whose include directories CMake marks as system directories, so they stay quiet.

option(QUIVA_WARNINGS_AS_ERRORS "Treat compiler warnings in project code as errors" ON)

function(quiva_project_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(QUIVA_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
