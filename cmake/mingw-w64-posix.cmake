# Cross-compiles for 64-bit Windows from Linux with Debian's mingw-w64 (posix thread model).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake \
#         -DMINGW_DEPS_PREFIX=build-windows/mingw-deps
#
# MINGW_DEPS_PREFIX (cache variable or environment variable) is where
# tools/windows/build-mingw-deps.sh put the static libpng and libjpeg.
# The win32 thread-model compilers can't build JUCE (no std::mutex), so the
# -posix names are used whatever the unsuffixed names point at.

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (ZEM_MINGW_TRIPLE x86_64-w64-mingw32)
set (ZEM_MINGW_SYSROOT /usr/${ZEM_MINGW_TRIPLE})

find_program (CMAKE_C_COMPILER   ${ZEM_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program (CMAKE_CXX_COMPILER ${ZEM_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program (CMAKE_RC_COMPILER  ${ZEM_MINGW_TRIPLE}-windres   REQUIRED)
find_program (CMAKE_AR           ${ZEM_MINGW_TRIPLE}-ar        REQUIRED)
find_program (CMAKE_RANLIB       ${ZEM_MINGW_TRIPLE}-ranlib    REQUIRED)

if (NOT MINGW_DEPS_PREFIX AND DEFINED ENV{MINGW_DEPS_PREFIX})
    set (MINGW_DEPS_PREFIX "$ENV{MINGW_DEPS_PREFIX}")
endif()

set (MINGW_DEPS_PREFIX "${MINGW_DEPS_PREFIX}" CACHE PATH
     "Prefix holding the static mingw builds of libpng and libjpeg")

# try_compile() projects read this file again; hand the prefix on to them.
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_DEPS_PREFIX)

set (CMAKE_FIND_ROOT_PATH ${ZEM_MINGW_SYSROOT})

if (MINGW_DEPS_PREFIX)
    list (APPEND CMAKE_FIND_ROOT_PATH "${MINGW_DEPS_PREFIX}")
endif()

# Programs (juceaide, pkg-config) come from the host; headers, libraries and
# packages only from the Windows side.
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's package is a host path outside the find roots. JUCEConfig.cmake imports
# the host's prebuilt juceaide (/usr/lib/x86_64-linux-gnu/juce/juceaide), so
# nothing of JUCE's tooling gets cross-compiled.
if (NOT JUCE_DIR)
    set (JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "JUCE's CMake package")
endif()

# The mingw zlib package ships libz.dll.a next to libz.a; FindZLIB would take
# the import library and the .exe would then need zlib1.dll.
set (ZLIB_USE_STATIC_LIBS ON)

# Only Windows' own DLLs at run time: no libgcc/libstdc++/libwinpthread DLLs.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# No source or build folder path in the objects: the same .exe from any checkout. The build
# folder's map comes last, so GCC tries it first (it may lie inside the source folder).
foreach (lang C CXX)
    string (APPEND CMAKE_${lang}_FLAGS_INIT
            " \"-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.\" \"-ffile-prefix-map=${CMAKE_BINARY_DIR}=.\"")
endforeach()

# A Release .exe ships as linked: without symbols (11 MB down to 7).
set (CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
