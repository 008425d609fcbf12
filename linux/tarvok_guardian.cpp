// tarvok_guardian.cpp - the guardian: started by tarvok, told of the hold,
// lets go if tarvok dies holding (see tarvok_guardian.h).
//
// tarvok's end of the socket pair is close-on-exec, and GLib's spawn
// closes every other descriptor in the guardian: only tarvok holds it, so
// its death is the guardian's end of file, even while a browser tarvok
// started runs on.  The hold's state is a byte in a memfd page that both
// map; it outlives tarvok for as long as the guardian maps it.

#include "tarvok_guardian.h"
#include "tarvok_portal.h"

#include <errno.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The shared byte: the hold's state.
const char HELD = 'H';
const char RELEASED = 'R';

// Where the guardian finds its end of the socket pair, and the page.
const int GUARDIAN_FD = 3;
const int GUARDIAN_PAGE_FD = GUARDIAN_FD + 1;

// A page of memory that tarvok and the guardian share: a memfd of one
// page, mapped.  Returns nullptr with why, or the mapping and its fd.
char* map_shared_page(int& fd, std::string& why)
{
    fd = memfd_create("tarvok-hold", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, sysconf(_SC_PAGESIZE)) != 0) {
        why = std::string("cannot make the guardian's page: ") + g_strerror(errno);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    void* page = mmap(nullptr, sysconf(_SC_PAGESIZE), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) {
        why = std::string("cannot map the guardian's page: ") + g_strerror(errno);
        close(fd);
        return nullptr;
    }
    return static_cast<char*>(page);
}

// --guard-way: "x11:DISPLAY", "wlr:DISPLAY" or "portal".
std::string way_argument(const GuardTarget& target)
{
    switch (target.kind) {
    case GuardTarget::X11:
        return "x11:" + target.display;
    case GuardTarget::WLR:
        return "wlr:" + target.display;
    case GuardTarget::PORTAL:
        break;
    }
    return "portal";
}

bool parse_way(const std::string& text, GuardTarget& target)
{
    if (text.compare(0, 4, "x11:") == 0) {
        target = {GuardTarget::X11, text.substr(4)};
        return true;
    }
    if (text.compare(0, 4, "wlr:") == 0) {
        target = {GuardTarget::WLR, text.substr(4)};
        return true;
    }
    if (text == "portal") {
        target = {GuardTarget::PORTAL, ""};
        return true;
    }
    return false;
}

// How long the guardian waits for the portal to let go: it may be starting
// again just as tarvok died.
const int GUARDIAN_PORTAL_TIMEOUT_MS = 15000;

// Lets the button go as the way with TARGET would, from a new connection.
bool release_button(const GuardTarget& target, std::string& why)
{
    switch (target.kind) {
    case GuardTarget::X11:
        return release_x11_button(target.display, why);
    case GuardTarget::PORTAL:
        return release_portal_button_from_new_session(GUARDIAN_PORTAL_TIMEOUT_MS, why);
    case GuardTarget::WLR:
        return release_wlr_button(target.display, why);
    }
    why = "unknown way";
    return false;
}

}  // namespace

std::unique_ptr<Guardian> Guardian::make(std::string& why)
{
    int page_fd;
    char* state = map_shared_page(page_fd, why);
    if (!state)
        return nullptr;
    *state = RELEASED;
    return std::unique_ptr<Guardian>(new Guardian(page_fd, state));
}

Guardian::Guardian(int page_fd, char* state) : page_fd_(page_fd), state_(state) {}

bool Guardian::start(const GuardTarget& target, std::string& why)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        why = std::string("cannot make the guardian's socket: ") + g_strerror(errno);
        return false;
    }
    // This very program, whatever its path (or if it was replaced on disk
    // since it started); "tarvok" as its name in ps.
    std::string fd_option = "--guard=" + std::to_string(GUARDIAN_FD);
    std::string way_option = "--guard-way=" + way_argument(target);
    const gchar* argv[] = {"/proc/self/exe", "tarvok", fd_option.c_str(), way_option.c_str(),
                           nullptr};
    const gint source_fds[] = {fds[1], page_fd_};
    const gint target_fds[] = {GUARDIAN_FD, GUARDIAN_PAGE_FD};
    GPid pid = 0;
    GError* error = nullptr;
    // Standard error stays tarvok's, for the guardian's complaints;
    // standard output is not used.  From "/", so as to hold no directory.
    bool spawned = g_spawn_async_with_pipes_and_fds(
        "/", argv, nullptr,
        GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_FILE_AND_ARGV_ZERO
                    | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, -1, -1, -1, source_fds, target_fds, 2, &pid, nullptr, nullptr, nullptr,
        &error);
    close(fds[1]);
    if (!spawned) {
        why = std::string("cannot start the guardian: ") + error->message;
        g_error_free(error);
        close(fds[0]);
        return false;
    }
    close(page_fd_);    // the mapping stays
    page_fd_ = -1;
    fd_ = fds[0];
    watch_id_ = g_child_watch_add(pid, on_ended, this);
    return true;
}

Guardian::~Guardian()
{
    // Once tarvok exits, whoever adopts the guardian reaps it.
    if (watch_id_)
        g_source_remove(watch_id_);
    if (fd_ >= 0)
        close(fd_);
    if (page_fd_ >= 0)
        close(page_fd_);
    munmap(state_, sysconf(_SC_PAGESIZE));
}

void Guardian::tell(bool held)
{
    // Stored before the press goes out (HoldWay says "held" first), and
    // seen by the guardian whenever tarvok dies, even the instant after.
    __atomic_store_n(state_, held ? HELD : RELEASED, __ATOMIC_SEQ_CST);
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
        fprintf(stderr, "tarvok: --guard needs --guard-way=x11:DISPLAY, wlr:DISPLAY or portal\n");
        return 2;
    }
    void* page = mmap(nullptr, sysconf(_SC_PAGESIZE), PROT_READ, MAP_SHARED, fd + 1, 0);
    if (page == MAP_FAILED) {
        fprintf(stderr, "tarvok: the guardian cannot map tarvok's page: %s\n", g_strerror(errno));
        return 1;
    }
    close(fd + 1);      // the mapping stays; the guardian holds only the socket
    const char* state = static_cast<const char*>(page);
    for (;;) {
        char word;
        ssize_t n = read(fd, &word, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;      // end of file, or an error that says the same: tarvok is gone
    }
    if (__atomic_load_n(state, __ATOMIC_SEQ_CST) != HELD)
        return 0;
    std::string why;
    if (!release_button(target, why)) {
        fprintf(stderr, "tarvok: tarvok ended holding the button, and it could not be released: %s\n",
                why.c_str());
        return 1;
    }
    return 0;
}
