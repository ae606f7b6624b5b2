# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the -posix thread model,
# which has std::thread). Everything links statically, so the programs need no runtime DLL.
# Use: cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIRN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIRN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIRN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MIRN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIRN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only inside the sysroot: the host's SDL2 or FreeType must never be found.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${MIRN_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The C and C++ runtimes and winpthreads inside every program; static archives are preferred
# over import libraries (zlib ships both).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
