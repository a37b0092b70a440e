#include "core/router.h"

#include <exception>

#include "core/file_range.h"
#include "core/machine_memory.h"
#include "core/named_args.h"
#include "core/save_target.h"
#include "core/spool.h"
#include "core/startup_book.h"

namespace lv {

// One command: its name, where it runs, and the function that reads its
// arguments (in the order their errors are reported) and answers it. `args`
// names the command by its table name in every argument error.
struct Router::Command {
    std::string_view name;
    bool on_task;  // may wait a long time, so it runs away from the caller's thread
    Answer (*run)(Router& router, const Payload& payload, const NamedArgs& args);
};

// Appends to the open recording; the flush that falls due runs as a task, so
// that the page's next piece does not wait for the storage device.
Answer spool_append(Router& r, std::string_view part, const Payload& payload) {
    bool flush_due = false;
    Answer answer = r.spool_.append(part, payload, flush_due);
    if (flush_due) {
        try {
            r.tasks_.spawn([&spool = r.spool_] { spool.flush(); });
        } catch (const std::exception&) {
            r.spool_.flush();  // no thread: flush here rather than not at all
        }
    }
    return answer;
}

std::span<const Router::Command> Router::table() {
    static constexpr Command commands[] = {
        {"book_begin", true,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string name = args.string("name");
             std::optional<std::string> target = args.optional_string("path");
             // The dialog blocks this task only; BookWriter is not locked. It
             // throws the text of an answer that is not a path.
             if (!target) target = r.dialog_.save_file(save_dialog_request(name, r.folders_));
             return target ? r.writer_.begin(*target) : Answer::fail(std::string(kSaveCancelled));
         }},
        {"book_chunk", false,
         [](Router& r, const Payload& payload, const NamedArgs&) { return r.writer_.chunk(payload); }},
        {"book_patch", false,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::uint64_t offset = args.u64("offset");
             const Bytes data = args.bytes("data");
             return r.writer_.patch(offset, data);
         }},
        {"book_end", false,
         [](Router& r, const Payload&, const NamedArgs&) {
             Answer answer = r.writer_.end();
             if (answer.ok()) r.served_.add(answer.value.get<std::string>());
             return answer;
         }},
        {"book_abort", false, [](Router& r, const Payload&, const NamedArgs&) { return r.writer_.abort(); }},
        {"read_file_range", false,
         [](Router&, const Payload&, const NamedArgs& args) {
             const std::string path = args.string("path");
             const std::uint64_t offset = args.u64("offset");
             const std::uint64_t len = args.u64("len");
             return read_file_range(path, offset, len);
         }},
        {"machine_memory", false,
         [](Router&, const Payload&, const NamedArgs&) {
             const auto bytes = machine_memory();
             return Answer::json(bytes ? nlohmann::json(*bytes) : nlohmann::json(nullptr));
         }},
        {"startup_book", false,
         [](Router& r, const Payload&, const NamedArgs&) {
             const auto book = startup_book(r.args_);
             if (book) r.served_.add(*book);
             return Answer::json(book ? nlohmann::json(*book) : nlohmann::json(nullptr));
         }},
        // A live recording's spool: the page names no path, only the ids the host gave.
        {"spool_begin", false,
         [](Router& r, const Payload&, const NamedArgs& args) { return r.spool_.begin(args.string("meta")); }},
        {"spool_append", false,
         [](Router& r, const Payload& payload, const NamedArgs&) { return spool_append(r, "video", payload); }},
        {"spool_keep", false,
         [](Router& r, const Payload& payload, const NamedArgs&) { return spool_append(r, "items", payload); }},
        {"spool_close", false, [](Router& r, const Payload&, const NamedArgs&) { return r.spool_.close(); }},
        {"spool_list", false, [](Router& r, const Payload&, const NamedArgs&) { return r.spool_.list(); }},
        {"spool_read", false,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const std::uint64_t offset = args.u64("offset");
             const std::uint64_t len = args.u64("len");
             return r.spool_.read(id, offset, len);
         }},
        {"spool_copy", false,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const std::string part = args.string("part");
             const std::uint64_t offset = args.u64("offset");
             const std::uint64_t len = args.u64("len");
             return r.spool_.copy(r.writer_, id, part, offset, len);
         }},
        {"spool_remove", false,
         [](Router& r, const Payload&, const NamedArgs& args) { return r.spool_.remove(args.string("id")); }},
    };
    return commands;
}

const std::vector<std::string_view>& router_commands() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const Router::Command& c : Router::table()) out.push_back(c.name);
        return out;
    }();
    return names;
}

Router::Router(BookWriter& writer, SaveDialog& dialog, Folders& folders, TaskRunner& tasks,
               std::vector<std::string> args)
    : writer_(writer), dialog_(dialog), folders_(folders), tasks_(tasks), args_(std::move(args)), spool_(folders) {}

bool Router::dispatch(const std::string& name, Payload payload, Reply reply) {
    const Command* command = nullptr;
    for (const Command& c : table()) {
        if (c.name == name) {
            command = &c;
            break;
        }
    }
    if (command == nullptr) return false;
    if (!command->on_task) {
        reply(run(*command, payload));
        return true;
    }
    try {
        tasks_.spawn([this, command, payload = std::move(payload), reply] { reply(run(*command, payload)); });
    } catch (const std::exception& e) {
        reply(Answer::fail(e.what()));  // no thread to run it: the call must still end
    }
    return true;
}

Answer Router::run(const Command& command, const Payload& payload) {
    try {
        return command.run(*this, payload, NamedArgs(payload, std::string(command.name)));
    } catch (const std::exception& e) {
        // An argument error, or a failure the command did not answer itself.
        return Answer::fail(e.what());
    }
}

}  // namespace lv
