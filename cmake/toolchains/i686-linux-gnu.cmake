# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu (which,
# unlike g++-multilib, installs beside the aarch64 cross compiler); the
# programs run under qemu-i386 with the cross C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
# The cross C library comes first, ahead of the host's 32-bit libraries in the
# loader cache (libc6-i386, a different build), so that the loader and the C
# library are of the same build: mixed, threads spin forever at start.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/i686-linux-gnu -E LD_LIBRARY_PATH=/lib CACHE STRING "Runs the target programs on the build machine")
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
