// afxmem.cpp - the framework's allocator.
//
// Allocation failure is the framework's memory exception.  Programs built
// on this framework use no exceptions, so, as an exception nobody catches
// would, it ends the process.

#include "afxwin.h"

#include <new>
#include <stdlib.h>

static void* Allocate(size_t cb)
{
    void* p = ::HeapAlloc(::GetProcessHeap(), 0, cb != 0 ? cb : 1);
    if (p == NULL)
        abort();
    return p;
}

static void Free(void* p)
{
    if (p != NULL)
        ::HeapFree(::GetProcessHeap(), 0, p);
}

void* operator new(size_t cb) { return Allocate(cb); }
void* operator new[](size_t cb) { return Allocate(cb); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
