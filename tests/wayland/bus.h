// bus.h - the session bus as the Wayland drivers use it, whatever the
// desktop: blocking calls with a time limit, and who owns a name.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>

namespace wl {

// The session bus the driver runs on (one connection for the run).
GDBusConnection* SessionBus();

// A method call's reply, or nullptr (and the message in ERROR); five
// seconds at most.
GVariant* Call(const char* pszName, const std::string& path, const char* pszInterface, const char* pszMethod,
               GVariant* pParams, std::string* pError = nullptr);

// The process that owns NAME on the session bus, or 0.
pid_t NameOwnerPid(const char* pszName);

// CLOCK_MONOTONIC in ms.
long long NowMs();

}  // namespace wl
