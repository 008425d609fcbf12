// tarvok_window.h - tarvok's window: the hotkey's text, the credit link,
// and the messages it shows.
#pragma once

#include <gtk/gtk.h>

#include <functional>

class TarvokWindow
{
public:
    // Builds the window on GTK's default display, not shown yet.  ON_CLOSE
    // runs when the user closes it (its close box, Escape).
    explicit TarvokWindow(std::function<void()> on_close);
    ~TarvokWindow();

    TarvokWindow(const TarvokWindow&) = delete;
    TarvokWindow& operator=(const TarvokWindow&) = delete;

    // Shows it, and gives it its icons once it shows.
    void show();
    // Takes it off the screen (tarvok is about to end with a message).
    void hide();
    bool shown() const { return shown_; }

    // Builds it again on GTK's default display, which has changed.
    void rebuild();

    // Once it shows: runs DRAWN on the main loop when the desktop has
    // drawn its first frame (it then lets the window draw a second), or
    // after a second at the latest.  One at a time: a later call (nullptr
    // to forget it), or a rebuild, drops the earlier one.
    void when_drawn(std::function<void()> drawn);

    // Shows a message, over the window if it shows, else alone; it takes
    // the keyboard from the window until dismissed (OK, Enter, Escape, its
    // close box), and then ON_DISMISSED runs.  One at a time: a second one
    // while one shows is dropped.
    void show_message(const char* title, const char* text, std::function<void()> on_dismissed);
    bool message_shown() const { return message_ != nullptr; }

private:
    void build();
    void destroy();
    static void on_message_response(GtkDialog*, int, gpointer data);
    static gboolean after_shown(gpointer data);
    static void on_after_paint(GdkFrameClock* clock, gpointer data);
    static gboolean on_drawn(gpointer data);
    void stop_waiting_to_be_drawn();

    std::function<void()> on_close_;
    GtkWidget* window_ = nullptr;
    GtkWidget* message_ = nullptr;
    std::function<void()> on_dismissed_;
    bool enter_pressed_on_link_ = false;    // an Enter press reached the link
    bool shown_ = false;
    guint icons_id_ = 0;
    std::function<void()> drawn_;           // when_drawn's
    GdkFrameClock* frame_clock_ = nullptr;  // while waiting for the desktop
    gulong after_paint_id_ = 0;
    int paints_ = 0;
    guint drawn_id_ = 0;
};
