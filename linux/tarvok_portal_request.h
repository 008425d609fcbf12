// tarvok_portal_request.h - asking the desktop portal things over GIO's
// D-Bus, asynchronously: plain method calls, and requests, which answer at
// once with a request path and later with a Response signal on it.  The
// path is known beforehand (our unique name and the handle_token we pass),
// so we listen first and call second.  Everything answers on the main
// context of whoever asked (the main loop, or a thread's own), and nothing
// waits.  Used by the portal way (tarvok_portal.cpp) only.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <list>
#include <string>
#include <vector>

const char PORTAL[] = "org.freedesktop.portal.Desktop";
const char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";

// A method call that answers at once gets this long; a request's answer
// (other than Start's, where the desktop may be asking the user) as long
// again.  An answer that does not come counts as a lost session.
const int CALL_TIMEOUT_MS = 3000;

// A request's Response codes, and ours for a call that failed or got no
// answer in time.
const guint32 GRANTED = 0, DECLINED = 1, ENDED_OTHERWISE = 2, NO_ANSWER = 3;

// A timeout on the calling thread's own main context (the guardian runs
// one of its own), as g_timeout_add would add it to the default one.
inline guint add_timeout(guint ms, GSourceFunc function, gpointer data)
{
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, function, data, nullptr);
    guint id = g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
    return id;
}

// Removes a source that add_timeout gave.
inline void remove_timeout(guint& id)
{
    if (id) {
        GSource* source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), id);
        if (source)
            g_source_destroy(source);
    }
    id = 0;
}

inline std::string error_text(GError* error)
{
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// What a request or a call hands back: RESULTS (an a{sv}, or a plain
// call's reply) when granted, else why.
using AnswerFn = std::function<void(guint32 response, GVariant* results, const std::string& why)>;

// Asks the portal things on one connection, answering on the main context
// of whoever made it.  Whatever is still waiting when it is withdrawn (or
// destroyed) is dropped: its AnswerFn never runs.
class Portal
{
public:
    explicit Portal(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {}

    ~Portal()
    {
        withdraw_all();
        g_object_unref(bus_);
    }

    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    GDBusConnection* bus() const { return bus_; }

    // A method that answers at once.  REPLY_TYPE may be null.
    void call(const char* path, const char* interface, const char* method, GVariant* args,
              const GVariantType* reply_type, int timeout_ms, AnswerFn done)
    {
        auto* pending = new Pending{bus_, this, std::move(done), nullptr, 0, 0, std::string(), true};
        pending->cancel = g_cancellable_new();
        pendings_.push_back(pending);
        g_dbus_connection_call(bus_, PORTAL, path, interface, method, args, reply_type,
                               G_DBUS_CALL_FLAGS_NONE, timeout_ms, pending->cancel, on_call_reply, pending);
    }

    // A request: METHOD with ARGS followed by OPTIONS (which gets our
    // handle_token), answered by a Response; ANSWER_TIMEOUT_MS 0 waits as
    // long as the desktop likes (it may be asking the user).
    void request(const char* interface, const char* method, std::initializer_list<GVariant*> args,
                 GVariantBuilder* options, int answer_timeout_ms, AnswerFn done)
    {
        // A request's path is our name on the bus and its token: a token
        // used before on this connection, by another Portal (the start-up
        // thread's, say), would land on that request's path.
        static std::atomic<unsigned> s_requests{0};
        std::string token = "tarvok" + std::to_string(++s_requests);
        auto* pending = new Pending{bus_, this, std::move(done), nullptr, 0, 0, std::string(), false};
        pending->cancel = g_cancellable_new();
        pending->path = std::string(PORTAL_PATH) + "/request/" + sender_part() + "/" + token;
        pending->subscription = g_dbus_connection_signal_subscribe(
            bus_, PORTAL, "org.freedesktop.portal.Request", "Response", pending->path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_response, pending, nullptr);
        if (answer_timeout_ms > 0)
            pending->timeout = add_timeout(answer_timeout_ms, on_answer_timeout, pending);
        pendings_.push_back(pending);

        g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        std::vector<GVariant*> all(args);
        all.push_back(g_variant_builder_end(options));
        g_dbus_connection_call(bus_, PORTAL, PORTAL_PATH, interface, method,
                               g_variant_new_tuple(all.data(), all.size()), G_VARIANT_TYPE("(o)"),
                               G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, pending->cancel, on_call_reply, pending);
    }

    // Drops everything still waiting; a request the desktop may still be
    // asking the user about is withdrawn (its dialog goes away).
    void withdraw_all()
    {
        std::list<Pending*> pendings;
        pendings.swap(pendings_);
        for (Pending* pending : pendings) {
            if (!pending->plain && pending->subscription)
                close_object(pending->path.c_str(), "org.freedesktop.portal.Request");
            drop(pending);
        }
    }

    // Closes a session or a request, telling nobody: sent, not waited for.
    void close_object(const char* path, const char* interface)
    {
        g_dbus_connection_call(bus_, PORTAL, path, interface, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                               CALL_TIMEOUT_MS, nullptr, nullptr, nullptr);
    }

private:
    struct Pending
    {
        GDBusConnection* bus;   // the portal's, for as long as it listens
        Portal* portal;         // null once dropped
        AnswerFn done;
        GCancellable* cancel;
        guint subscription;     // requests: the Response
        guint timeout;          // requests: how long the answer may take
        std::string path;       // requests: the request's path
        bool plain;             // a plain call, answered by its reply
        bool call_back = true;  // the call's reply is still to come
    };

    // Answers PENDING and forgets it.
    static void finish(Pending* pending, guint32 response, GVariant* results, const std::string& why)
    {
        Portal* portal = pending->portal;
        if (!portal)
            return;
        AnswerFn done = std::move(pending->done);
        portal->pendings_.remove(pending);
        drop(pending);
        done(response, results, why);
    }

    // Stops listening; frees PENDING once its call's reply is in too.
    static void drop(Pending* pending)
    {
        pending->portal = nullptr;
        if (pending->subscription)
            g_dbus_connection_signal_unsubscribe(pending->bus, pending->subscription);
        pending->subscription = 0;
        remove_timeout(pending->timeout);
        if (pending->call_back) {
            g_cancellable_cancel(pending->cancel);   // its reply frees it
            return;
        }
        g_object_unref(pending->cancel);
        delete pending;
    }

    static void on_call_reply(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        pending->call_back = false;
        if (!pending->portal) {     // dropped meanwhile
            if (reply)
                g_variant_unref(reply);
            if (error)
                g_error_free(error);
            g_object_unref(pending->cancel);
            delete pending;
            return;
        }
        if (!reply) {
            finish(pending, NO_ANSWER, nullptr, error_text(error));
            return;
        }
        if (pending->plain) {
            finish(pending, GRANTED, reply, "");
            g_variant_unref(reply);
        } else {
            g_variant_unref(reply);     // the request's path: we knew it
        }
    }

    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        if (!pending->portal || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        guint32 response;
        GVariant* results;
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
        finish(pending, response, results,
               response == GRANTED ? "" : response == DECLINED ? "declined" : "the desktop could not do it");
        g_variant_unref(results);
    }

    static gboolean on_answer_timeout(gpointer data)
    {
        auto* pending = static_cast<Pending*>(data);
        pending->timeout = 0;
        if (pending->portal)
            pending->portal->close_object(pending->path.c_str(), "org.freedesktop.portal.Request");
        finish(pending, NO_ANSWER, nullptr, "the desktop did not answer");
        return G_SOURCE_REMOVE;
    }

    // ":1.42" as request paths spell it: "1_42".
    std::string sender_part() const
    {
        std::string name = g_dbus_connection_get_unique_name(bus_) + 1;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return name;
    }

    GDBusConnection* bus_;
    std::list<Pending*> pendings_;
};
