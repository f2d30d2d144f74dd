# Build for 32-bit x86 on a 64-bit x86 Debian, with its multilib compilers
# (g++-multilib):
#   cmake -S . -B build-i386 --toolchain cmake/i386.cmake
# The program and its unit tests, which run on the build machine itself.
# SDL and terminfo are loaded at run time and only their headers are
# needed: the build machine's serve, as they are the same for both.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# SDL's configuration header, in the 64-bit machine's folder on Debian.
set(HORALUX_SDL_CONFIG_HEADER /usr/include/x86_64-linux-gnu/SDL2/_real_SDL_config.h)
