// A small window that drags one file URI, for the end-to-end drop test:
// press the button in it, move onto another window and release. With a
// second position it also shows a window there that accepts the drop, the
// positive control of the test.
//
// Prints "ready" once shown ("target <xid>" first when there is a target),
// "over <xid>" whenever the window under the drag that takes part in it
// changes (0: none), "received <uri>" when the target gets the drop, and
// "drag-end dropped" or "drag-end refused" when the drag is over.
#include <cstdio>
#include <cstdlib>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

const char* g_uri = nullptr;
bool g_refused = false;
guint g_watch = 0;
unsigned long g_over = 0;

void say(const char* what, const char* detail = nullptr) {
    std::printf(detail ? "%s %s\n" : "%s\n", what, detail);
    std::fflush(stdout);
}

void say(const char* what, unsigned long xid) {
    std::printf("%s %lu\n", what, xid);
    std::fflush(stdout);
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {const_cast<gchar*>(g_uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

// GTK has no signal for the window under a drag, so it is looked at often.
gboolean watch_dest(gpointer data) {
    GdkWindow* dest = gdk_drag_context_get_dest_window(static_cast<GdkDragContext*>(data));
    const unsigned long xid = dest ? gdk_x11_window_get_xid(dest) : 0;
    if (xid != g_over) {
        g_over = xid;
        say("over", xid);
    }
    return G_SOURCE_CONTINUE;
}

void on_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    g_over = 0;
    g_watch = g_timeout_add(10, watch_dest, context);
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    g_refused = true;
    return TRUE;  // no snap-back animation
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
    if (g_watch) g_source_remove(g_watch);
    g_watch = 0;
    say("drag-end", g_refused ? "refused" : "dropped");
    g_refused = false;
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                 gpointer) {
    gchar** uris = gtk_selection_data_get_uris(data);
    say("received", uris && uris[0] ? uris[0] : "");
    gtk_drag_finish(context, uris != nullptr, FALSE, time);
    g_strfreev(uris);
}

GtkWidget* small_window(const char* title, int x, int y) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), title);
    gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
    gtk_window_move(GTK_WINDOW(win), x, y);
    return win;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: e2e_drag_source URI X Y [TARGET_X TARGET_Y]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    g_uri = argv[1];
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    const auto actions = GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK);

    if (argc == 6) {
        GtkWidget* target = small_window("lv-drop-target", std::atoi(argv[4]), std::atoi(argv[5]));
        GtkWidget* area = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(target), area);
        gtk_drag_dest_set(area, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT |
                                                GTK_DEST_DEFAULT_DROP),
                          targets, 1, actions);
        g_signal_connect(area, "drag-data-received", G_CALLBACK(on_received), nullptr);
        gtk_widget_show_all(target);
        say("target", gdk_x11_window_get_xid(gtk_widget_get_window(target)));
    }

    GtkWidget* win = small_window("lv-drag-source", std::atoi(argv[2]), std::atoi(argv[3]));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, actions);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        say("ready");
        return FALSE;
    }), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
