# The toolchain of the web page's core: Debian's clang for wasm32-wasi, with
# wasi-libc and libc++ for it (scripts/install-deps --web installs them).
#   cmake -S . -B build-web --toolchain cmake/wasm32-wasi.cmake
# CMake knows no WASI system of its own: cmake/Platform/WASI.cmake tells it.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
find_program(WASI_CXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${WASI_CXX})
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# There is nothing to run a test program with: compile checks make libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
