// tarvok_guardian.h - lets go of the button if tarvok dies holding it.
//
// tarvok's own endings (close, Escape, SIGTERM/SIGINT/SIGHUP, a lost
// display) release a held button first.  A death it cannot see coming
// (SIGKILL, a crash, the OOM killer) would leave the button down: the X
// server keeps an XTEST button that a dead client pressed, for every
// client, KWin keeps a dead portal client's too, and wlroots a dead virtual
// pointer's.  So tarvok starts tarvok again as its guardian
// (`tarvok --guard`, hidden from --help) beside itself, with one end of a
// socket pair and a memory page they share, where tarvok keeps the hold's
// state.  The guardian blocks reading the socket, on which nothing is ever
// written: end of file means tarvok is gone, and if the page then says
// "held" it releases the button through a connection of its own, then
// exits.  It opens no window, hears no keys and wakes only when tarvok dies
// ("tarvok-guard" in process lists).  A press costs tarvok one store to
// memory: no system call, and no process to wake while the game waits for
// its button.
//
// A new process (exec) rather than a bare fork: tarvok has GLib's threads
// by then, and a forked copy of such a process may call only
// async-signal-safe functions.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "tarvok_way.h"

class Guardian
{
public:
    // Makes the page the hold is kept in, saying "released"; the guardian
    // is not started yet, so that tarvok can follow the hold in the page
    // first.  Returns nullptr, with one line in why, if it cannot.
    static std::unique_ptr<Guardian> make(std::string& why);

    // Starts the guardian for a way with TARGET.  Returns false, with one
    // line in why, if it cannot; the page still follows the hold then.
    bool start(const GuardTarget& target, std::string& why);

    // Tells the guardian to go quietly: the hold is over (tarvok has
    // released), it sees end of file and exits sending nothing.
    ~Guardian();

    Guardian(const Guardian&) = delete;
    Guardian& operator=(const Guardian&) = delete;

    // Tells the guardian the hold's new state (HoldWay::follow_hold).
    void tell(bool held);

    // `tarvok --guard=FD --guard-way=WAY`: the guardian itself, waiting on
    // the socket at FD until tarvok is gone, with the shared page at FD+1.
    // Returns the exit status.
    static int watch(int fd, const char* way);

private:
    Guardian(int page_fd, char* state);
    static void on_ended(GPid pid, gint status, gpointer data);

    int page_fd_;       // the page, until the guardian has it
    char* state_;       // the shared page's first byte: the hold
    int fd_ = -1;       // tarvok's end of the socket pair
    guint watch_id_ = 0;    // reaps the guardian should it end first
};
