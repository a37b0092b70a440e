// A small window that drags one file URI, for the end-to-end drop test:
// press the button in it, move onto another window and release. Prints
// "ready" once shown and "drag-end dropped" or "drag-end refused" when the
// drag is over.
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

namespace {

const char* g_uri = nullptr;
bool g_refused = false;

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {const_cast<gchar*>(g_uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    g_refused = true;
    return TRUE;  // no snap-back animation
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("drag-end %s\n", g_refused ? "refused" : "dropped");
    std::fflush(stdout);
    g_refused = false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: e2e_drag_source URI X Y\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    g_uri = argv[1];
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "lv-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
    gtk_window_move(GTK_WINDOW(win), std::atoi(argv[2]), std::atoi(argv[3]));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1,
                        GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        std::printf("ready\n");
        std::fflush(stdout);
        return FALSE;
    }), nullptr);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
