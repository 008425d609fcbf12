# The Windows test programs, 64-bit: posix threads, because GoogleTest
# needs std::mutex, which the win32-threads libstdc++ lacks.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARVOK_TOOL_PREFIX x86_64-w64-mingw32)
set(TARVOK_THREADS posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
