# SPDX-License-Identifier: Apache-2.0
# Cross build for arm64 (aarch64) on a Debian amd64 machine with
# crossbuild-essential-arm64 and the :arm64 development packages installed
# through multiarch (scripts/install-deps):
#   scripts/build build-arm64 --arch arm64
# or cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake. The programs built
# for the build itself (tests, the manual page) run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Debian's multiarch layout: the arm64 libraries and their CMake and pkg-config
# files live under /usr/lib/aarch64-linux-gnu beside the amd64 ones, so the
# search stays rooted at / and the architecture picks the directory.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
# The programs run with the loader and libraries of libc6:arm64 and
# libstdc++6:arm64 in the multiarch directories. (With -L pointed at the cross
# toolchain's instead, qemu 7.2 hangs in every child a dynamic program forks.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
