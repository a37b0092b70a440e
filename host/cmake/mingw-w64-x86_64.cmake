# Cross-building for 64-bit Windows with Debian's mingw-w64 (GCC, POSIX
# threads, so std::thread and std::mutex work), e.g.
#   cmake -S host/win -B build/win -DCMAKE_TOOLCHAIN_FILE=host/cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LV_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${LV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LV_MINGW_TRIPLET}-windres)

# Headers and libraries only from the cross tree; programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${LV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry the compiler's runtime (libstdc++, libgcc, winpthread)
# inside, so they run from any folder without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
