# Cross-compiling for 64-bit Windows with Debian's mingw-w64. The -posix compilers are named on
# purpose: the default -win32 thread model has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Headers and libraries come from the mingw-w64 sysroot only, never from the Linux host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows libraries built by scripts/windows-sdk (Qt, curl with Schannel, header-only copies)
# count as part of the sysroot. The folder comes from the environment so that it reaches every
# try_compile too.
if(DEFINED ENV{ORVANTA_WINDOWS_SDK} AND NOT "$ENV{ORVANTA_WINDOWS_SDK}" STREQUAL "")
    set(ORVANTA_WINDOWS_SDK "$ENV{ORVANTA_WINDOWS_SDK}")
    list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANTA_WINDOWS_SDK}/qt ${ORVANTA_WINDOWS_SDK}/curl
         ${ORVANTA_WINDOWS_SDK}/nlohmann ${ORVANTA_WINDOWS_SDK}/httplib)
endif()
