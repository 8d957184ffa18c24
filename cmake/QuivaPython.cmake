# The host kit's Python module (python/*.cpp -> python/qhost.<abi>.so) and its pytest suite
# (tests/python, one ctest test "python.pytest"); the benchmark bench/python_bench.cpp embeds the
# same interpreter.
#
# The module is built for Debian's interpreter, /usr/bin/python3, whose NumPy, pytest and
# pybind11 come from Debian's packages (scripts/deps.sh). Another python3 earlier on PATH (a
# pyenv, a virtual environment) would not find them, so the interpreter is pinned here; set
# QUIVA_PYTHON to build for another one that has all three.

file(GLOB QUIVA_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/*.cpp)
if(NOT QUIVA_PYTHON_SOURCES OR NOT TARGET qhost_steps OR QUIVA_FUZZ)
    return()
endif()

set(QUIVA_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the qhost module")
set(Python_EXECUTABLE ${QUIVA_PYTHON})
set(PYBIND11_FINDPYTHON ON)
find_package(Python 3.9 REQUIRED COMPONENTS Interpreter Development.Module Development.Embed)
find_package(pybind11 2.6 CONFIG REQUIRED)

pybind11_add_module(qhost_python MODULE ${QUIVA_PYTHON_SOURCES})
target_link_libraries(qhost_python PRIVATE qhost_steps)
set_target_properties(qhost_python PROPERTIES
    OUTPUT_NAME qhost
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python)
quiva_project_warnings(qhost_python)
if(TARGET quiva_shaders)
    add_dependencies(qhost_python quiva_shaders)
endif()

if(TARGET bench_python_bench)
    target_link_libraries(bench_python_bench PRIVATE pybind11::embed)
    add_dependencies(bench_python_bench qhost_python)
    target_compile_definitions(bench_python_bench PRIVATE
        QUIVA_PYTHON_MODULE_DIR="${CMAKE_BINARY_DIR}/python")
endif()

# The tests import the module from the build tree and read the sources' docs and scenes. Under
# AddressSanitizer the interpreter (not instrumented) runs with the sanitizer's runtime preloaded.
# The ThreadSanitizer stage has no Python test: preloaded there, the suite takes minutes instead
# of seconds, and the sanitizer cannot follow the interpreter's own locking or that of the
# uninstrumented OpenEXR thread pool that the picture writers use, so it reports races that no
# instrumented C++ test shows. That stage keeps to the C++ render and threading tests, which run
# the same render code.
set(_quiva_pytest_env
    PYTHONPATH=${CMAKE_BINARY_DIR}/python
    QUIVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    QUIVA_BUILD_DIR=${CMAKE_BINARY_DIR}
    PYTHONDONTWRITEBYTECODE=1)
if(QUIVA_SANITIZE STREQUAL "address,undefined")
    # The sanitizer's runtime must come first; the C++ runtime with it, since the interpreter does
    # not load one itself and the runtime's exception interceptor needs it at start.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE _quiva_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE _quiva_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
    # CPython keeps some memory until exit by design; the kit's own leaks are found by the C++
    # tests' leak checks.
    list(APPEND _quiva_pytest_env "LD_PRELOAD=${_quiva_libasan}:${_quiva_libstdcxx}"
         ASAN_OPTIONS=detect_leaks=0)
endif()
if(NOT QUIVA_SANITIZE STREQUAL "thread")
    add_test(NAME python.pytest
             COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider
                     ${CMAKE_SOURCE_DIR}/tests/python)
    # A skipped pytest test counts as skipped (scripts/test.sh fails on it), not as passed.
    set_tests_properties(python.pytest PROPERTIES ENVIRONMENT "${_quiva_pytest_env}"
                         SKIP_REGULAR_EXPRESSION "[0-9]+ skipped")
endif()
