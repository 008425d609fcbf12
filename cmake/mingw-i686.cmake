# Tarvok.exe, 32-bit: Debian's mingw-w64 with win32 threads.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARVOK_TOOL_PREFIX i686-w64-mingw32)
set(TARVOK_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
