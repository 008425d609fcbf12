// tarvok_runtime.cpp - what tarvok asks of the C++ runtime it links in.
//
// tarvok throws no exceptions and catches none; the library code it uses
// throws only when the system refuses it memory or a thread, and tarvok
// then ends.
// The runtime's default way to end it, on an uncaught exception, prints
// the exception's type and would bring C++'s name demangler along (some
// 50 KB of tarvok's 115).  This one just aborts, as the default does after
// printing.

#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler()
{
    std::abort();
}

}  // namespace __gnu_cxx
