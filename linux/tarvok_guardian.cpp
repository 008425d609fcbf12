// tarvok_guardian.cpp - the guardian: started by tarvok, told of the hold,
// lets go if tarvok dies holding (see tarvok_guardian.h).
//
// A socket pair rather than a pipe, for send()'s MSG_NOSIGNAL: should the
// guardian die first, tarvok's next word fails quietly instead of raising
// SIGPIPE.  (gtk_init happens to ignore SIGPIPE for the whole process
// today; this does not count on it.)  tarvok's end is
// close-on-exec, and GLib's spawn closes every other descriptor in the
// guardian: only tarvok holds it, so its death is the guardian's end of
// file, even while a browser tarvok started runs on.

#include "tarvok_guardian.h"

#include <errno.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The words on the socket: one byte each, the hold's new state.
const char HELD = 'H';
const char RELEASED = 'R';

// Where the guardian finds its end of the socket pair.
const int GUARDIAN_FD = 3;

// --guard-way: "x11:DISPLAY" or "portal".
std::string way_argument(const GuardTarget& target)
{
    return target.kind == GuardTarget::X11 ? "x11:" + target.display : "portal";
}

bool parse_way(const std::string& text, GuardTarget& target)
{
    if (text.compare(0, 4, "x11:") == 0) {
        target = {GuardTarget::X11, text.substr(4)};
        return true;
    }
    if (text == "portal") {
        target = {GuardTarget::PORTAL, ""};
        return true;
    }
    return false;
}

// Lets the button go as the way with TARGET would, from a new connection.
bool release_button(const GuardTarget& target, std::string& why)
{
    switch (target.kind) {
    case GuardTarget::X11:
        return release_x11_button(target.display, why);
    case GuardTarget::PORTAL:
        return release_portal_button_from_new_session(why);
    }
    why = "unknown way";
    return false;
}

}  // namespace

std::unique_ptr<Guardian> Guardian::start(const GuardTarget& target, std::string& why)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        why = std::string("cannot make the guardian's socket: ") + g_strerror(errno);
        return nullptr;
    }
    // This very program, whatever its path (or if it was replaced on disk
    // since it started); "tarvok" as its name in ps.
    std::string fd_option = "--guard=" + std::to_string(GUARDIAN_FD);
    std::string way_option = "--guard-way=" + way_argument(target);
    const gchar* argv[] = {"/proc/self/exe", "tarvok", fd_option.c_str(), way_option.c_str(),
                           nullptr};
    const gint source_fds[] = {fds[1]};
    const gint target_fds[] = {GUARDIAN_FD};
    GPid pid = 0;
    GError* error = nullptr;
    // Standard error stays tarvok's, for the guardian's complaints;
    // standard output is not used.  From "/", so as to hold no directory.
    bool spawned = g_spawn_async_with_pipes_and_fds(
        "/", argv, nullptr,
        GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_FILE_AND_ARGV_ZERO
                    | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, -1, -1, -1, source_fds, target_fds, 1, &pid, nullptr, nullptr, nullptr,
        &error);
    close(fds[1]);
    if (!spawned) {
        why = std::string("cannot start the guardian: ") + error->message;
        g_error_free(error);
        close(fds[0]);
        return nullptr;
    }
    return std::unique_ptr<Guardian>(new Guardian(fds[0], pid));
}

Guardian::Guardian(int fd, GPid pid) : fd_(fd), watch_id_(g_child_watch_add(pid, on_ended, this))
{
}

Guardian::~Guardian()
{
    // Once tarvok exits, whoever adopts the guardian reaps it.
    if (watch_id_)
        g_source_remove(watch_id_);
    close(fd_);
}

void Guardian::tell(bool held)
{
    // Never blocks nor raises SIGPIPE: a stopped or dead guardian must not
    // stop tarvok.
    char word = held ? HELD : RELEASED;
    send(fd_, &word, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Guardian::on_ended(GPid pid, gint status, gpointer data)
{
    auto* guardian = static_cast<Guardian*>(data);
    GError* error = nullptr;
    if (!g_spawn_check_wait_status(status, &error)) {
        g_printerr("tarvok: the guardian that releases the button if tarvok is killed ended: %s\n",
                   error->message);
        g_error_free(error);
    }
    g_spawn_close_pid(pid);
    guardian->watch_id_ = 0;
}

int Guardian::watch(int fd, const char* way)
{
    // Told apart from tarvok in process lists.
    prctl(PR_SET_NAME, "tarvok-guard");
    GuardTarget target;
    if (!way || !parse_way(way, target)) {
        fprintf(stderr, "tarvok: --guard needs --guard-way=x11:DISPLAY or --guard-way=portal\n");
        return 2;
    }
    char last = RELEASED;
    for (;;) {
        char words[64];
        ssize_t n = read(fd, words, sizeof words);
        if (n > 0)
            last = words[n - 1];
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;      // end of file, or an error that says the same: tarvok is gone
    }
    if (last != HELD)
        return 0;
    std::string why;
    if (!release_button(target, why)) {
        fprintf(stderr, "tarvok: tarvok ended holding the button, and it could not be released: %s\n",
                why.c_str());
        return 1;
    }
    return 0;
}
