// The native save dialog (GtkFileChooserNative, no owner window) and the XDG
// desktop and data folders.
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include <gtk/gtk.h>

#include "gtk/main_thread.h"
#include "gtk/shell.h"

namespace lv::shell {
namespace {

using Result = std::optional<std::string>;

// Shows the dialog on the main loop and calls `done` once it closes. The
// dialog is not modal and has no parent, so the window and the page's other
// host calls carry on meanwhile.
void show_dialog(const SaveDialogRequest& request, std::function<void(Result)> done) {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, ("*." + request.filter_extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    // After the folder: setting the folder may clear a name given before it.
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);

    auto* box = new std::function<void(Result)>(std::move(done));
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            Result chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                // A choice outside the local file system has no path; it
                // cannot be written to and counts as no choice.
                if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = path;
                    g_free(path);
                }
            }
            (*static_cast<std::function<void(Result)>*>(data))(std::move(chosen));
            g_object_unref(dialog);
        }),
        box, [](gpointer data, GClosure*) { delete static_cast<std::function<void(Result)>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

class GtkSaveDialog : public SaveDialog {
public:
    Result save_file(const SaveDialogRequest& request) override {
        if (gtk::on_main_thread()) {
            // Not the router's way, but a caller on the main thread must not
            // wait for a loop it is blocking: spin a nested loop instead.
            Result result;
            GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
            show_dialog(request, [&](Result r) {
                result = std::move(r);
                g_main_loop_quit(loop);
            });
            g_main_loop_run(loop);
            g_main_loop_unref(loop);
            return result;
        }
        auto waiter = std::make_shared<Waiter>();
        auto future = waiter->promise.get_future();
        {
            std::lock_guard lock(mutex_);
            if (closed_) return std::nullopt;
            waiting_.insert(waiter);
        }
        gtk::run_on_main([request, waiter] {
            show_dialog(request, [waiter](Result r) { waiter->settle(std::move(r)); });
        });
        Result result = future.get();
        std::lock_guard lock(mutex_);
        waiting_.erase(waiter);
        return result;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& w : waiting_) w->settle(std::nullopt);
    }

private:
    // One caller's wait: answered once, by the dialog or by close().
    struct Waiter {
        std::promise<Result> promise;
        std::once_flag once;
        void settle(Result r) {
            std::call_once(once, [&] { promise.set_value(std::move(r)); });
        }
    };
    std::mutex mutex_;
    bool closed_ = false;
    std::set<std::shared_ptr<Waiter>> waiting_;
};

class XdgFolders : public Folders {
public:
    std::optional<std::string> desktop() override {
        const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        if (dir == nullptr || !g_file_test(dir, G_FILE_TEST_IS_DIR)) return std::nullopt;
        return std::string(dir);
    }
    std::optional<std::string> state() override {
        const gchar* dir = g_get_user_state_dir();
        if (dir == nullptr || !*dir) return std::nullopt;
        return std::string(dir) + "/lumaveil";
    }
    // $XDG_DATA_HOME/lumaveil: what is kept there (a recording cut off by a
    // crash) must outlive a clean-up of the cache.
    std::optional<std::string> app_data() override {
        const gchar* dir = g_get_user_data_dir();
        if (dir == nullptr || *dir == '\0') return std::nullopt;
        return std::string(dir) + "/lumaveil";
    }
};

}  // namespace

std::unique_ptr<SaveDialog> make_save_dialog() { return std::make_unique<GtkSaveDialog>(); }
std::unique_ptr<Folders> make_folders() { return std::make_unique<XdgFolders>(); }

}  // namespace lv::shell
