// game_report.h - how the game-like test programs say what they saw: one
// line a sighting, "<way> <what> <CLOCK_MONOTONIC in µs>", flushed at once
// so that the driver reads it while the game runs.
#pragma once

#include <stdio.h>
#include <time.h>

inline long long NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

inline void Report(const char* pszWay, const char* pszWhat)
{
    printf("%s %s %lld\n", pszWay, pszWhat, NowUs());
    fflush(stdout);
}
