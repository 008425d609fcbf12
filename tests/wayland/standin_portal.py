#!/usr/bin/python3
"""A stand-in for a desktop portal that offers RemoteDesktop but no
GlobalShortcuts (as some desktops do), on a private session bus of the
test's own: KDE's real portal offers both, so this is the only way to see
what tarvok does without a shortcut portal.  Never used where the real
portal can serve.  With --without-remote-desktop it offers neither (as
wlroots desktops' portal does not): it owns the portal's name, and every
call to it fails.

It owns org.freedesktop.portal.Desktop, answers CreateSession,
SelectDevices and Start at once (Response 0) and prints one line a call on
stdout, flushed: "ready", "start", "button CODE STATE", "motion", "key".

Faults a real portal may show, one at a time:
  --refuse-button      NotifyPointerButton fails (as for a session the
                       desktop no longer keeps)
  --late-start=MS      Start answers after MS milliseconds (a user
                       thinking it over)
  --never-answer-start Start never answers (a dialog nobody answers)
  --fail-start         Start answers 2 (the desktop could not do it, as
                       KDE's backend does on Sway)
  --fail-starts=N      the first N Starts answer 2 (as KDE's backend does
                       just after the bus started it)

With --keeps-permission=TOKEN it also stands in for xdg-desktop-portal's
permission store, which keeps the desktop's yes for the restore token
TOKEN (and knows no other), and prints "lookup" for each look into it.
"""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")  # python3-gi
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="NotifyPointerButton"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


def sender_part(sender):
    return sender[1:].replace(".", "_")


STARTS = [0]


def option(name):
    for arg in sys.argv[1:]:
        if arg == name:
            return ""
        if arg.startswith(name + "="):
            return arg[len(name) + 1:]
    return None


def on_call(conn, sender, path, iface, method, params, invocation):
    args = params.unpack()
    if method in ("CreateSession", "SelectDevices", "Start"):
        options = args[-1]
        token = options.get("handle_token", "t")
        request = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        results = {}
        if method == "CreateSession":
            session = "%s/session/%s/%s" % (PATH, sender_part(sender), options.get("session_handle_token", "s"))
            results["session_handle"] = GLib.Variant("s", session)
        response, delay_ms = 0, 0
        if method == "Start":
            results["devices"] = GLib.Variant("u", 2)
            say("start")
            STARTS[0] += 1
            if option("--fail-start") is not None:
                response = 2
            if option("--fail-starts") is not None and STARTS[0] <= int(option("--fail-starts")):
                response = 2
            if option("--late-start") is not None:
                delay_ms = int(option("--late-start"))
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if method == "Start" and option("--never-answer-start") is not None:
            return

        def answer():
            conn.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                             GLib.Variant("(ua{sv})", (response, results)))
            return False
        if delay_ms:
            GLib.timeout_add(delay_ms, answer)
        else:
            answer()
        return
    if method == "NotifyPointerButton":
        say("button %d %d" % (args[2], args[3]))
        if option("--refuse-button") is not None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "Invalid session")
            return
    elif method == "NotifyPointerMotion":
        say("motion")
    else:
        say("key")
    invocation.return_value(None)


STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore"
STORE_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.PermissionStore">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sas}" direction="out"/><arg type="v" direction="out"/></method>
  </interface>
</node>
"""


def on_store_call(conn, sender, path, iface, method, params, invocation):
    table, token = params.unpack()
    say("lookup")
    if table == "remote-desktop" and token == option("--keeps-permission"):
        invocation.return_value(GLib.Variant("(a{sas}v)", ({"org.tarvok.Tarvok": ["yes"]}, GLib.Variant("y", 0))))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "No entry for " + token)


def on_property(conn, sender, path, iface, name):
    return GLib.Variant("u", 3 if name == "AvailableDeviceTypes" else 1)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    if "--without-remote-desktop" not in sys.argv:
        info = Gio.DBusNodeInfo.new_for_xml(XML)
        bus.register_object(PATH, info.interfaces[0], on_call, on_property, None)
    if option("--keeps-permission") is not None:
        store = Gio.DBusNodeInfo.new_for_xml(STORE_XML)
        bus.register_object(STORE_PATH, store.interfaces[0], on_store_call, None, None)
        Gio.bus_own_name_on_connection(bus, "org.freedesktop.impl.portal.PermissionStore",
                                       Gio.BusNameOwnerFlags.NONE, None, None)
    loop = GLib.MainLoop()

    def on_name(*_):
        say("ready")

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_name,
                                   lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
