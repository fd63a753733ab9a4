# Cross build for big-endian IBM Z Linux with Debian's g++-s390x-linux-gnu;
# the programs and tests run under qemu-s390x with the cross C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
# The cross C library also comes first for libraries outside it (s390x
# multiarch packages in /usr/lib/s390x-linux-gnu, such as MPFR), so that the
# loader and the C library are always of the same build.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu -E LD_LIBRARY_PATH=/lib CACHE STRING "Runs the target programs on the build machine")
# Headers and libraries of the target: the cross tree and Debian's s390x multiarch packages.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
