// game_view.h - the test side of game_window.exe's log (game_log.h):
// creating it before the game starts and waiting for what the game saw.
// Shared by the end-to-end tests and the benchmark driver.
#pragma once

#include "game_log.h"
#include "harness.h"

#include <vector>

namespace e2e {

// The game's log: created (and so zeroed) here before the game starts.
class GameLogView
{
public:
    ~GameLogView()
    {
        if (m_pLog != NULL)
            UnmapViewOfFile(m_pLog);
        if (m_hMap != NULL)
            CloseHandle(m_hMap);
    }

    bool Create()
    {
        m_hMap = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, sizeof(GameLog), GAME_LOG_NAME);
        if (m_hMap == NULL)
            return false;
        m_pLog = static_cast<GameLog*>(MapViewOfFile(m_hMap, FILE_MAP_WRITE, 0, 0, sizeof(GameLog)));
        // A game left over from a failed run may still hold the old one.
        if (m_pLog != NULL)
            ZeroMemory(m_pLog, sizeof(GameLog));
        return m_pLog != NULL;
    }

    const GameLog& operator*() const { return *m_pLog; }
    const GameLog* operator->() const { return m_pLog; }

    std::vector<GameEvent> EventsSince(LONG nMark) const
    {
        const LONG nCount = m_pLog->nCount;
        MemoryBarrier();
        return std::vector<GameEvent>(m_pLog->events + nMark, m_pLog->events + nCount);
    }

    // Waits until the game has run n more frames: each polled way has then
    // looked at least once after whatever happened before the call.
    bool WaitForFrames(LONG n, DWORD dwTimeoutMs = 5000) const
    {
        const LONG nUntil = m_pLog->nFrames + n;
        return WaitUntil([&] { return m_pLog->nFrames - nUntil >= 0; }, dwTimeoutMs);
    }

    // Waits until each of the ways has logged an event of this kind since nMark.
    bool WaitForEach(const std::vector<LONG>& paths, LONG nMark, LONG nKind, DWORD dwTimeoutMs) const
    {
        return WaitUntil(
            [&] {
                bool seen[GAME_PATH_COUNT] = {};
                const LONG nCount = m_pLog->nCount;
                MemoryBarrier();
                for (LONG i = nMark; i < nCount; ++i)
                    seen[m_pLog->events[i].nPath] |= m_pLog->events[i].nKind == nKind;
                for (LONG nPath : paths) {
                    if (!seen[nPath])
                        return false;
                }
                return true;
            },
            dwTimeoutMs);
    }

private:
    HANDLE m_hMap = NULL;
    GameLog* m_pLog = NULL;
};

}  // namespace e2e
