// desktop.cpp - the driver's RemoteDesktop session, KWin's shortcut service
// and KWin scripts, over GIO's D-Bus.

#include "desktop.h"
#include "bus.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace wl {

namespace {

const char kPortal[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";

// Filled in by OnResponse and read by PortalRequest, which keeps it on its stack. pResults stays
// null until bDone is set; from then on it holds a reference that someone must release.
struct Answer
{
    bool bDone = false;
    guint32 nResponse = 0;
    GVariant* pResults = nullptr;
};

// Runs inside PortalRequest's main loop iteration. The "@a{sv}" format hands back the dictionary
// itself with a new reference, so the results outlive the signal's parameters.
void OnResponse(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* pParams,
                gpointer pData)
{
    auto* pAnswer = static_cast<Answer*>(pData);
    g_variant_get(pParams, "(u@a{sv})", &pAnswer->nResponse, &pAnswer->pResults);
    pAnswer->bDone = true;
}

// A call whose reply says nothing; a failure is printed, not hidden.
void Notify(const std::string& session, const char* pszMethod, GVariant* pParams)
{
    // The session handle is already packed into pParams; the separate argument serves only the
    // error message. Callers such as Key and Move return nothing, so stderr is the one place where
    // a refused event shows up.
    std::string error;
    GVariant* pReply = Call(kPortal, kPortalPath, kRemoteDesktop, pszMethod, pParams, &error);
    if (pReply)
        g_variant_unref(pReply);
    else
        fprintf(stderr, "desktop: %s on %s: %s\n", pszMethod, session.c_str(), error.c_str());
}

}  // namespace

// Returns "" only when the request was answered with response 0. The token must be the same as the
// "handle_token" inside pParams, because the path listened on is built from it. *ppResults is
// written on success alone, and the caller then has to unref it; pass nullptr to have the results
// dropped here.
std::string PortalRequest(GDBusConnection* pBus, const char* pszInterface, const char* pszMethod,
                          GVariant* pParams, const std::string& token, GVariant** ppResults)
{
    // The answer comes on a path known before the call: listen first.
    std::string sender = g_dbus_connection_get_unique_name(pBus) + 1;
    // The portal's request paths carry the caller's unique name without its colon and with
    // underscores for dots: ":1.42" becomes "1_42", so token "driver1a" gives
    // /org/freedesktop/portal/desktop/request/1_42/driver1a.
    std::replace(sender.begin(), sender.end(), '.', '_');
    std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    Answer answer;
    // The handler gets a pointer to the local answer, so the subscription must be ended before any
    // return from this function.
    guint id = g_dbus_connection_signal_subscribe(pBus, kPortal, "org.freedesktop.portal.Request", "Response",
                                                  path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse,
                                                  &answer, nullptr);
    std::string error;
    GVariant* pReply = Call(kPortal, kPortalPath, pszInterface, pszMethod, pParams, &error);
    // The five seconds count from the method's own reply, not from the start of the call.
    long long deadline = NowMs() + 5000;
    // When the call itself failed no answer is awaited. Otherwise the global default context is
    // run without blocking, with a 2 ms sleep when it has nothing to do. GIO delivers the signal
    // there as long as the calling thread has not pushed a context of its own.
    while (pReply && !answer.bDone && NowMs() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            usleep(2000);
    }
    g_dbus_connection_signal_unsubscribe(pBus, id);
    if (!pReply)
        return std::string(pszMethod) + ": " + error;
    g_variant_unref(pReply);
    if (!answer.bDone)
        return std::string(pszMethod) + ": no answer";
    // A refusal still brings a results dictionary, so it has to be released on this path too. The
    // caller sees, for example, "Start answered 2".
    if (answer.nResponse != 0) {
        g_variant_unref(answer.pResults);
        return std::string(pszMethod) + " answered " + std::to_string(answer.nResponse);
    }
    if (ppResults)
        *ppResults = answer.pResults;
    else
        g_variant_unref(answer.pResults);
    return "";
}

// --- RemoteInput -------------------------------------------------------------

RemoteInput::~RemoteInput()
{
    // m_session is empty if Open never succeeded or a Reopen failed; then there is nothing to
    // close and no bus call is made.
    if (m_session.empty())
        return;
    if (GVariant* pReply = Call(kPortal, m_session, "org.freedesktop.portal.Session", "Close", nullptr))
        g_variant_unref(pReply);
}

// Goes through CreateSession, SelectDevices and Start, where each step needs the one before it. A
// failed CreateSession or Start begins again with a new session until the deadline; a failed
// SelectDevices is returned at once.
std::string RemoteInput::Open()
{
    m_pBus = SessionBus();
    if (!m_pBus)
        return "no session bus";
    std::string error;
    // Static, so that tokens stay unique over all attempts and all RemoteInput objects of the
    // process, which share one bus name. The first attempt uses session token "driver1" and
    // request tokens "driver1a", "driver1b" and "driver1c"; the next attempt uses "driver2".
    static int s_nRequest = 0;
    long long deadline = NowMs() + 10000;
    // At least one attempt is made. The deadline is looked at only between attempts (the continue
    // below also jumps to that test), so the last one may run past the ten seconds.
    do {
        std::string tag = "driver" + std::to_string(++s_nRequest);
        GVariant* pResults = nullptr;
        GVariantBuilder b;
        // g_variant_new consumes the builder's contents when it packs "a{sv}", which is why b is
        // initialised afresh before each request.
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string((tag + "a").c_str()));
        g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(tag.c_str()));
        error = PortalRequest(m_pBus, kRemoteDesktop, "CreateSession", g_variant_new("(a{sv})", &b), tag + "a",
                              &pResults);
        if (!error.empty()) {
            usleep(200 * 1000);     // a backend just started again may not be ready
            continue;
        }
        const char* pszHandle = nullptr;
        // "&s" lends a pointer into pResults, so the handle is copied into a std::string before
        // the results are released.
        g_variant_lookup(pResults, "session_handle", "&s", &pszHandle);
        std::string session = pszHandle ? pszHandle : "";
        g_variant_unref(pResults);

        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string((tag + "b").c_str()));
        g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(1 | 2));  // keyboard, pointer
        error = PortalRequest(m_pBus, kRemoteDesktop, "SelectDevices",
                              g_variant_new("(oa{sv})", session.c_str(), &b), tag + "b", nullptr);
        if (!error.empty())
            return error;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string((tag + "c").c_str()));
        error = PortalRequest(m_pBus, kRemoteDesktop, "Start", g_variant_new("(osa{sv})", session.c_str(), "", &b),
                              tag + "c", nullptr);
        // The handle is stored only once Start has succeeded, so m_session never names a session
        // that was merely created.
        if (error.empty()) {
            m_session = session;
            return "";
        }
        usleep(200 * 1000);
    } while (NowMs() < deadline);
    return error;
}

// The old handle is dropped without a Close call, since its session went with the portal. Clearing
// it first also means that a failed Open leaves no dead handle behind for the destructor to close.
std::string RemoteInput::Reopen()
{
    m_session.clear();
    return Open();
}

// Takes evdev key codes, not Qt key codes or characters. The null given for "a{sv}" makes an empty
// options dictionary; the last argument is 1 for pressed and 0 for released.
void RemoteInput::Key(int nCode, bool bDown)
{
    Notify(m_session, "NotifyKeyboardKeycode",
           g_variant_new("(oa{sv}iu)", m_session.c_str(), nullptr, nCode, bDown ? 1u : 0u));
}

// For AltV this sends 56 down, 47 down, 47 up, 56 up, so the modifier is held for as long as the
// key is. An empty list sends nothing.
void RemoteInput::Chord(const std::vector<int>& codes)
{
    for (int code : codes)
        Key(code, true);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        Key(*it, false);
}

// Takes evdev button codes such as kBtnLeft (272), with the same pressed and released states as
// Key.
void RemoteInput::Button(int nCode, bool bDown)
{
    Notify(m_session, "NotifyPointerButton",
           g_variant_new("(oa{sv}iu)", m_session.c_str(), nullptr, nCode, bDown ? 1u : 0u));
}

// The motion is relative to where the pointer is now; dx and dy are not a position on the screen.
void RemoteInput::Move(double dx, double dy)
{
    Notify(m_session, "NotifyPointerMotion", g_variant_new("(oa{sv}dd)", m_session.c_str(), nullptr, dx, dy));
}

// --- KWin's shortcut service -------------------------------------------------

std::vector<ShortcutOwner> ToggleOwners()
{
    // Asks for the list of components, then asks each for its shortcut names, and asks only those
    // with a "toggle" whether they are active. An empty result can mean that no component has one
    // or that the service did not reply; AnyActive reads both as "none active".
    std::vector<ShortcutOwner> owners;
    GVariant* pReply = Call("org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents", nullptr);
    if (!pReply)
        return owners;
    GVariantIter* pIter;
    const char* pszPath;
    // "ao" allocates an iterator that has to be freed. The paths it yields with "&o" point into
    // pReply, so the reply must be kept until the loop is over.
    g_variant_get(pReply, "(ao)", &pIter);
    while (g_variant_iter_next(pIter, "&o", &pszPath)) {
        const char kComponent[] = "org.kde.kglobalaccel.Component";
        GVariant* pNames = Call("org.kde.kglobalaccel", pszPath, kComponent, "shortcutNames", nullptr);
        if (!pNames)
            continue;
        // The reply is a tuple whose only element is the list of names. g_variant_get_child_value
        // returns a new reference, hence the unref for the list and for each name.
        GVariant* pList = g_variant_get_child_value(pNames, 0);
        bool bToggle = false;
        for (gsize i = 0; i < g_variant_n_children(pList); ++i) {
            GVariant* pName = g_variant_get_child_value(pList, i);
            bToggle = bToggle || g_strcmp0(g_variant_get_string(pName, nullptr), "toggle") == 0;
            g_variant_unref(pName);
        }
        g_variant_unref(pList);
        g_variant_unref(pNames);
        if (!bToggle)
            continue;
        ShortcutOwner owner;
        owner.component = pszPath;
        // If this call fails the component is still listed, as inactive.
        if (GVariant* pActive = Call("org.kde.kglobalaccel", pszPath, kComponent, "isActive", nullptr)) {
            // "b" writes a gboolean, which is as wide as an int. Passing the address of the bool
            // member would write beyond it, so the value goes through a local.
            gboolean b = FALSE;
            g_variant_get(pActive, "(b)", &b);
            owner.bActive = b;
            g_variant_unref(pActive);
        }
        owners.push_back(owner);
    }
    g_variant_iter_free(pIter);
    g_variant_unref(pReply);
    return owners;
}

guint32 RemoteDesktopVersion()
{
    GVariant* pReply = Call(kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kRemoteDesktop, "version"));
    if (!pReply)
        return 0;
    GVariant* pValue;
    // Get returns the property wrapped in a variant; "(v)" unwraps it and gives a new reference to
    // the inner value.
    g_variant_get(pReply, "(v)", &pValue);
    // g_variant_get_uint32 may only be used on a value of that type, so anything else is reported
    // as 0, the same as no reply.
    guint32 nVersion = g_variant_is_of_type(pValue, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(pValue) : 0;
    g_variant_unref(pValue);
    g_variant_unref(pReply);
    return nVersion;
}

std::string SetRemoteControlApproved(bool bApproved)
{
    const char kStore[] = "org.freedesktop.impl.portal.PermissionStore";
    const char kStorePath[] = "/org/freedesktop/impl/portal/PermissionStore";
    // "^as" reads a C array of strings up to the terminating null pointer.
    const char* apszYes[] = {"yes", nullptr};
    std::string error;
    GVariant* pReply =
        bApproved ? Call(kStore, kStorePath, kStore, "SetPermission",
                         g_variant_new("(sbss^as)", "kde-authorized", TRUE, "remote-desktop", "", apszYes), &error)
                  : Call(kStore, kStorePath, kStore, "DeletePermission",
                         g_variant_new("(sss)", "kde-authorized", "remote-desktop", ""), &error);
    // Taking back what is not there is no error for the test.
    if (!pReply && !bApproved && error.find("NotFound") != std::string::npos)
        return "";
    if (pReply)
        g_variant_unref(pReply);
    // pReply has been released by now and is only compared with null here, not read.
    return pReply ? "" : error;
}

namespace {

// The first integer in V, depth first: a shortcut's keys are "ai" in
// KF5's KGlobalShortcutInfo and "a(ai)" (one QKeySequence each) in KF6's.
bool FirstInt(GVariant* v, int& n)
{
    // An integer 0 counts as found. When the function returns false, n is left as it was.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
        n = g_variant_get_int32(v);
        return true;
    }
    if (!g_variant_is_container(v))
        return false;
    bool bFound = false;
    // Stops at the first hit, so later integers cannot overwrite n. With [([134217814, 0, 0, 0])]
    // it goes down through array, tuple and inner array and yields 134217814, which is 0x08000056
    // or Alt+V. Empty containers yield false.
    for (gsize i = 0; i < g_variant_n_children(v) && !bFound; ++i) {
        GVariant* pChild = g_variant_get_child_value(v, i);
        bFound = FirstInt(pChild, n);
        g_variant_unref(pChild);
    }
    return bFound;
}

}  // namespace

// Gives at most one number for each "toggle" entry: the first key of its first sequence. Entries
// without any key are left out, so the result can be shorter than the list of active owners.
std::vector<int> ActiveToggleKeys()
{
    std::vector<int> keys;
    for (const ShortcutOwner& owner : ToggleOwners()) {
        // Activity is a property of the whole component here, not of the single shortcut.
        if (!owner.bActive)
            continue;
        GVariant* pReply = Call("org.kde.kglobalaccel", owner.component, "org.kde.kglobalaccel.Component",
                                "allShortcutInfos", nullptr);
        if (!pReply)
            continue;
        // (a(ssssss KEYS DEFAULTKEYS)): action, its friendly name,
        // component, its friendly name, context, its friendly name.
        GVariant* pList = g_variant_get_child_value(pReply, 0);
        for (gsize i = 0; i < g_variant_n_children(pList); ++i) {
            GVariant* pInfo = g_variant_get_child_value(pList, i);
            GVariant* pAction = g_variant_get_child_value(pInfo, 0);
            // Six strings fill indexes 0 to 5, so the current keys are at 6 and the default keys
            // at 7. The default ones are not looked at.
            GVariant* pKeys = g_variant_get_child_value(pInfo, 6);
            int n = 0;
            if (g_strcmp0(g_variant_get_string(pAction, nullptr), "toggle") == 0 && FirstInt(pKeys, n))
                keys.push_back(n);
            g_variant_unref(pKeys);
            g_variant_unref(pAction);
            g_variant_unref(pInfo);
        }
        g_variant_unref(pList);
        g_variant_unref(pReply);
    }
    return keys;
}

namespace {

// Nothing is cached: each call queries the shortcut service anew, which is what lets the two wait
// functions below see a change.
bool AnyActive()
{
    for (const ShortcutOwner& owner : ToggleOwners())
        if (owner.bActive)
            return true;
    return false;
}

}  // namespace

// The state is checked before the clock, so a timeout of 0 still gets one check. Time spent in bus
// calls comes on top of the 20 ms sleeps, and the return can be somewhat later than nTimeoutMs.
bool WaitForToggleShortcut(int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    while (!AnyActive()) {
        if (NowMs() > deadline)
            return false;
        usleep(20 * 1000);
    }
    return true;
}

bool WaitForNoToggleShortcut(int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    while (AnyActive()) {
        if (NowMs() > deadline)
            return false;
        usleep(20 * 1000);
    }
    return true;
}

// Takes the component's object path, as found in ShortcutOwner::component. Success means that the
// call was answered; what the reply says is not examined.
std::string CleanUpShortcuts(const std::string& component)
{
    std::string error;
    GVariant* pReply =
        Call("org.kde.kglobalaccel", component, "org.kde.kglobalaccel.Component", "cleanUp", nullptr, &error);
    if (!pReply)
        return error;
    g_variant_unref(pReply);
    return "";
}

// --- The portal's backend ------------------------------------------------------

namespace {

const char kBackend[] = "org.freedesktop.impl.portal.desktop.kde";

// Lists the child objects of a path by asking the backend to introspect it. The names are
// relative, such as "1_42" below .../session. No reply or unparsable XML gives an empty list.
std::vector<std::string> Children(const std::string& path)
{
    std::vector<std::string> names;
    GVariant* pReply = Call(kBackend, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    if (!pReply)
        return names;
    const char* pszXml;
    g_variant_get(pReply, "(&s)", &pszXml);
    if (GDBusNodeInfo* pInfo = g_dbus_node_info_new_for_xml(pszXml, nullptr)) {
        // The node array ends with a null pointer and may itself be null. The names are copied, so
        // they outlast pInfo.
        for (GDBusNodeInfo** pp = pInfo->nodes; pp && *pp; ++pp)
            names.push_back((*pp)->path);
        g_dbus_node_info_unref(pInfo);
    }
    g_variant_unref(pReply);
    return names;
}

}  // namespace

// Walks two levels, first senders and then the tokens of each sender, and joins them into full
// handles that CloseFromBackend accepts.
std::vector<std::string> BackendSessions()
{
    std::vector<std::string> handles;
    std::string root = std::string(kPortalPath) + "/session";
    // Builds the driver's own sender element in the same form as PortalRequest does, so that
    // sessions opened through RemoteInput on this connection are left out.
    std::string self = g_dbus_connection_get_unique_name(SessionBus()) + 1;
    std::replace(self.begin(), self.end(), '.', '_');
    for (const std::string& sender : Children(root)) {
        if (sender == self)
            continue;
        for (const std::string& token : Children(root + "/" + sender))
            handles.push_back(root + "/" + sender + "/" + token);
    }
    return handles;
}

// Calls the backend's session object directly, whereas RemoteInput's destructor asks the portal to
// close the session.
std::string CloseFromBackend(const std::string& handle)
{
    std::string error;
    GVariant* pReply = Call(kBackend, handle, "org.freedesktop.impl.portal.Session", "Close", nullptr, &error);
    if (!pReply)
        return error;
    g_variant_unref(pReply);
    return "";
}

// --- KWin scripts --------------------------------------------------------------

bool LoadKWinScript(const std::string& file, const std::string& name)
{
    GVariant* pReply = Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                            g_variant_new("(ss)", file.c_str(), name.c_str()));
    if (!pReply)
        return false;
    int nId = -1;
    g_variant_get(pReply, "(i)", &nId);
    g_variant_unref(pReply);
    // KWin 5 puts a script at /<id>, KWin 6 at /Scripting/Script<id>.
    GVariant* pRun = Call("org.kde.KWin", "/" + std::to_string(nId), "org.kde.kwin.Script", "run", nullptr);
    // Only one of the two paths exists in a given KWin, so a failure of the first call is expected
    // and leads to the second.
    if (!pRun)
        pRun = Call("org.kde.KWin", "/Scripting/Script" + std::to_string(nId), "org.kde.kwin.Script", "run", nullptr);
    if (pRun)
        g_variant_unref(pRun);
    // Still true when neither run call got a reply: the result tells of loading only.
    // RunKWinScript finds out that a script did not run by the missing END line.
    return true;
}

// Failure is ignored, so RunKWinScript can call this even when the script was never loaded.
void UnloadKWinScript(const std::string& name)
{
    if (GVariant* pReply = Call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                g_variant_new("(s)", name.c_str())))
        g_variant_unref(pReply);
}

// Writes the code to a temporary file, has KWin run it and collects its output from KWin's log.
// The code must report through say(), because lines without the marker are skipped.
std::vector<std::string> RunKWinScript(const std::string& code)
{
    static int s_nScript = 0;
    std::string name = "tarvoktest" + std::to_string(getpid()) + "_" + std::to_string(++s_nScript);
    // The colon closes the number: in process 4711 the marker "tarvoktest4711_1:" does not match
    // lines of script "tarvoktest4711_12:".
    std::string marker = name + ":";
    std::string file = std::string(g_get_tmp_dir()) + "/" + name + ".js";
    {
        // Every line the script prints carries the marker; the last says
        // that it ran to the end.
        std::ofstream out(file);
        // The stream lives in a block of its own so that it is closed, and the file complete on
        // disk, before KWin is asked to load it.
        out << "function say(s) { print('" << marker << "' + s); }\n" << code << "\nsay('END');\n";
    }
    std::vector<std::string> lines;
    const char* pszLog = getenv("KWIN_LOG");
    // Without KWIN_LOG the output could not be read back, so the script is not run at all and the
    // result is empty.
    if (pszLog && LoadKWinScript(file, name)) {
        long long deadline = NowMs() + 3000;
        bool bEnd = false;
        while (!bEnd && NowMs() < deadline) {
            // Each round reads the log again from its start, so what the round before collected is
            // thrown away to avoid duplicates.
            lines.clear();
            std::ifstream in(pszLog);
            std::string line;
            while (std::getline(in, line)) {
                size_t at = line.find(marker);
                if (at == std::string::npos)
                    continue;
                // Whatever the log puts before the marker is cut off with it: "js:
                // tarvoktest4711_1:Editor" gives "Editor".
                std::string text = line.substr(at + marker.size());
                if (text == "END")
                    bEnd = true;
                else
                    lines.push_back(text);
            }
            if (!bEnd)
                usleep(20 * 1000);
        }
    }
    // Done on each path, also after a timeout, so that no script or signal handler stays in KWin.
    // After a timeout the lines found so far are returned, with nothing to tell them from a full
    // result.
    UnloadKWinScript(name);
    unlink(file.c_str());
    return lines;
}

namespace {

// The JavaScript that finds the window with caption CAPTION as "w".
std::string WithWindow(const std::string& caption, const std::string& action)
{
    // The caption ends up inside a single-quoted JavaScript string, so quotes and backslashes are
    // escaped: It's becomes It\'s.
    std::string quoted;
    for (char c : caption)
        quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    // KWin 6 offers windowList() and KWin 5 clientList(), so the script tests which one is there.
    // Only the first window with exactly this caption is acted on, and 'done' is printed after the
    // action, so callers can take any output as success.
    return "var list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
           "for (var i = 0; i < list.length; i++) {\n"
           "  var w = list[i];\n"
           "  if (w.caption == '" + quoted + "') { " + action + "; say('done'); break; }\n"
           "}\n";
}

}  // namespace

std::vector<std::string> WindowCaptions()
{
    return RunKWinScript("var list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                         "for (var i = 0; i < list.length; i++) say(list[i].caption);");
}

// A round runs a whole KWin script, which may itself wait up to three seconds for its output, so
// the return can come well after nTimeoutMs.
bool WaitForWindow(const std::string& caption, int nTimeoutMs)
{
    long long deadline = NowMs() + nTimeoutMs;
    for (;;) {
        std::vector<std::string> captions = WindowCaptions();
        if (std::find(captions.begin(), captions.end(), caption) != captions.end())
            return true;
        if (NowMs() > deadline)
            return false;
        usleep(50 * 1000);
    }
}

// True means that the window was found and asked to close. It may still be there for a while, or
// stay open if its program declines.
bool CloseWindow(const std::string& caption)
{
    return !RunKWinScript(WithWindow(caption, "w.closeWindow()")).empty();
}

// The caption is printed before the window is asked to close. Where a window lacks one of the
// three properties, it reads as undefined and counts as false.
std::vector<std::string> CloseDialogs()
{
    return RunKWinScript("var list = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                         "for (var i = 0; i < list.length; i++)\n"
                         "  if (list[i].modal || list[i].dialog || list[i].transient) { say(list[i].caption); list[i].closeWindow(); }");
}

// KWin 5 has workspace.activeClient and KWin 6 workspace.activeWindow. The test is against
// undefined because activeClient may exist and be null when no window is active. True means that
// the window was found and the assignment made.
bool ActivateWindow(const std::string& caption)
{
    return !RunKWinScript(WithWindow(caption, "workspace.activeClient !== undefined ? (workspace.activeClient = w) "
                                              ": (workspace.activeWindow = w)"))
                .empty();
}

// --- The portal dies and comes back ------------------------------------------

namespace {

// These serve both as bus names and as the base names of the service files that StartService
// reads.
const char kPortalService[] = "org.freedesktop.portal.Desktop";
const char kBackendService[] = "org.freedesktop.impl.portal.desktop.kde";

// Starts the program that the bus would start for SERVICE, detached, so
// that it outlives the test as the session's own did; waits until it
// owns the name.  "" or what went wrong.
std::string StartService(const char* pszService)
{
    std::string file = std::string("/usr/share/dbus-1/services/") + pszService + ".service";
    gchar* pszText = nullptr;
    if (!g_file_get_contents(file.c_str(), &pszText, nullptr, nullptr))
        return "no " + file;
    std::string exec;
    for (gchar** ppLine = g_strsplit(pszText, "\n", -1), **pp = ppLine; *pp; ++pp) {
        if (g_str_has_prefix(*pp, "Exec="))
            exec = *pp + 5;
        if (!pp[1])
            g_strfreev(ppLine);
    }
    g_free(pszText);
    if (exec.empty())
        return "no Exec line in " + file;
    // setsid -f puts the program in a new session and returns without waiting for it. The
    // redirections keep it from holding on to the test's own input and output.
    std::string command = "setsid -f " + exec + " >/dev/null 2>&1 </dev/null";
    // A zero status does not prove that the service itself came up, so the loop below waits for
    // its bus name.
    if (system(command.c_str()) != 0)
        return "cannot run " + exec;
    // Any owner of the name will do, including an instance that the bus started in the meantime.
    for (long long deadline = NowMs() + 20000; NowMs() < deadline; usleep(50 * 1000))
        if (NameOwnerPid(pszService))
            return "";
    return std::string(pszService) + " did not come back";
}

}  // namespace

std::string RestartPortals(RemoteInput& input)
{
    // The old process ids are noted before the kill, so that the wait below can tell the dying
    // owners from new ones.
    pid_t portal = NameOwnerPid(kPortalService), backend = NameOwnerPid(kBackendService);
    if (!portal || !backend)
        return "the portal or its KDE backend is not running";
    kill(portal, SIGKILL);
    kill(backend, SIGKILL);
    // Must finish before StartService runs, which is content with any owner of the name and would
    // otherwise take the killed process for the new one. A name with a new owner already counts as
    // released.
    for (long long deadline = NowMs() + 5000; NameOwnerPid(kPortalService) == portal || NameOwnerPid(kBackendService) == backend;
         usleep(20 * 1000))
        if (NowMs() > deadline)
            return "the killed portal is still on the bus";
    // Where the bus can start them, a caller may already have had them
    // started again: then the ones started here give way at once.
    std::string error = StartService(kBackendService);
    if (error.empty())
        error = StartService(kPortalService);
    // Comes last because it needs the new portal on the bus. Open's retries cover the time until
    // the backend is ready to answer Start.
    if (error.empty())
        error = input.Reopen();
    return error;
}

}  // namespace wl
