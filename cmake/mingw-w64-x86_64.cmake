# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (GCC with POSIX
# threads: std::thread and std::mutex need them). scripts/windows.sh uses it:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVEYRA_WINDOWS_DEPS=DIR ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_ASM_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_DLLTOOL ${_triplet}-dlltool)

# The cross-built libraries (soxr, sndfile, GoogleTest) live in one prefix.
set(VEYRA_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built libraries (scripts/windows.sh prepares it)")
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} ${VEYRA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the cross-built libraries, never at the host's.
# (try_compile reads this file again without the prefix: leave it alone then.)
if(VEYRA_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${VEYRA_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Install-time dependency scans read the PE import tables with objdump.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${_triplet}-objdump)

# Test executables run under Wine, at discovery time as well as in ctest.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
