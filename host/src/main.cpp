// Start-up: build the application (save dialog, the one BookWriter, the
// command router), build the configuration on a thread with a large stack,
// then run the window until it closes.
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "core/book_writer.h"
#include "core/router.h"
#include "core/task_runner.h"
#include "gtk/shell.h"

namespace {

constexpr const char* kFailure = "не удалось запустить Lumaveil";
constexpr int kFailureExit = 101;
constexpr std::size_t kContextStack = 8u << 20;  // the record's builder is one big routine

int fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kFailure, why.c_str());
    return kFailureExit;
}

struct ContextJob {
    std::unique_ptr<lv::AppConfig> config;
    std::string error;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->config = std::make_unique<lv::AppConfig>(lv::build_app_config());
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // A GPU preference is a Windows registry matter; nothing to register here.
    std::vector<std::string> args(argv, argv + argc);
    lv::shell::Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") options.automation = true;
    }

    auto dialog = lv::shell::make_save_dialog();
    auto folders = lv::shell::make_folders();
    lv::ThreadTaskRunner tasks;
    lv::BookWriter writer;
    lv::Router router(writer, *dialog, *folders, tasks, args);
    // A render whose page crashed stays for that page's next start.
    options.page_lost = [&writer] { writer.release(); };

    ContextJob job;
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    int started = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (started != 0) return fail("the configuration thread could not start (error " + std::to_string(started) + ")");
    pthread_setname_np(thread, "lv-config");
    pthread_join(thread, nullptr);
    if (!job.config) return fail("building the generated configuration failed: " + job.error);

    auto error = lv::shell::run(
        *job.config,
        [&router](const std::string& name, lv::Payload payload, lv::Reply reply) {
            return router.dispatch(name, std::move(payload), std::move(reply));
        },
        router.handed_out(), options);
    // The tasks still running use the router, the writer and the dialog:
    // they end (a waiting dialog as cancelled) before those go.
    dialog->close();
    tasks.finish();
    if (error) return fail(*error);
    return 0;
}
