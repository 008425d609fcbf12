// game_log.h - what game_window.exe saw of the left button, way by way.
//
// The test driver creates the section (zeroed for each run) before it
// starts the game; the game, 32- or 64-bit like Tarvok, fills it in and the
// 64-bit driver reads it: fixed-size fields only, laid out without padding.
#pragma once

#include <windows.h>

#include <stddef.h>

#define GAME_LOG_NAME L"TarvokGameLog"
#define GAME_WINDOW_CLASS L"TarvokTestGame"
#define GAME_WINDOW_TITLE L"Tarvok test game"

// The ways a game reads the left button, each reported on its own.
enum GamePath
{
    GAME_PATH_MESSAGES,         // WM_LBUTTONDOWN/UP, WM_MOUSEMOVE's MK_LBUTTON
    GAME_PATH_ASYNC_STATE,      // GetAsyncKeyState(VK_LBUTTON), once a frame
    GAME_PATH_KEY_STATE,        // GetKeyState(VK_LBUTTON), once a frame
    GAME_PATH_RAW_INPUT,        // WM_INPUT from the mouse      } one or the other,
    GAME_PATH_DIRECT_INPUT,     // DirectInput 8 GUID_SysMouse  } as asked
    GAME_PATH_COUNT
};

inline const char* GamePathName(LONG nPath)
{
    static const char* const s_names[GAME_PATH_COUNT] = {
        "messages", "GetAsyncKeyState", "GetKeyState", "raw input", "DirectInput"};
    return nPath >= 0 && nPath < GAME_PATH_COUNT ? s_names[nPath] : "?";
}

enum GameEventKind
{
    GAME_DOWN = 1,
    GAME_UP,
    GAME_MOVE_DOWN,             // the cursor moved while this path had the button down
    GAME_MOVE_UP,               // ... while it had it up
    GAME_ACQUIRED,              // DirectInput: the device was (re)acquired
    GAME_LOST,                  // DirectInput: input lost or not acquired
    GAME_RIGHT_DOWN,            // the right button went down, as this path sees it
    GAME_RIGHT_UP               // ... and up (what swapped buttons may turn a left press into)
};

struct GamePathStatus
{
    LONG bAvailable;            // set up and being read (raw input and DirectInput: if asked for)
    LONG nError;                // the HRESULT or GetLastError() of the failed setup step
};

struct GameEvent
{
    LONG nPath;
    LONG nKind;
    LONGLONG qpcTime;           // QueryPerformanceCounter when the game saw it
};

const LONG GAME_LOG_CAPACITY = 8192;
// The last frames' times, so that a reader can tell in which frame an
// event came and whether the game's loop was late: frame f at f % RING.
const LONG GAME_FRAME_RING = 256;

struct GameLog
{
    volatile LONG nReady;       // 1 once every path is set up (or failed to be)
    volatile LONG nFrames;      // frames run so far
    volatile LONG nCount;       // events written; an event is complete before it is counted
    LONG bOverflow;             // events were dropped: the log was full
    LONGLONG qpcFrequency;
    LONGLONG qpcReady;          // when nReady was set
    GamePathStatus paths[GAME_PATH_COUNT];
    LONG nReserved[2];          // keeps the events 8-byte aligned without padding
    GameEvent events[GAME_LOG_CAPACITY];
    LONGLONG qpcFrameStart[GAME_FRAME_RING];    // written before frame f runs
    LONGLONG qpcFrameEnd[GAME_FRAME_RING];      // and after, before nFrames counts it
};

static_assert(sizeof(GamePathStatus) == 8, "same layout in both bitnesses");
static_assert(sizeof(GameEvent) == 16, "same layout in both bitnesses");
static_assert(offsetof(GameLog, qpcFrequency) == 16, "same layout in both bitnesses");
static_assert(offsetof(GameLog, paths) == 32, "same layout in both bitnesses");
static_assert(offsetof(GameLog, events) == 32 + 8 * GAME_PATH_COUNT + 8, "same layout in both bitnesses");
static_assert(sizeof(GameLog) == offsetof(GameLog, events) + 16 * GAME_LOG_CAPACITY + 16 * GAME_FRAME_RING,
              "same layout in both bitnesses");
