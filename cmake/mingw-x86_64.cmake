# Tarvok.exe, 64-bit (for Wine): Debian's mingw-w64 with win32 threads.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARVOK_TOOL_PREFIX x86_64-w64-mingw32)
set(TARVOK_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
