#include "core/router.h"

#include <exception>

#include "core/canonical_path.h"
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
    enum class Runs {
        Now,      // only looks the command line up: answered on the caller's thread
        Task,     // may wait a long time, beside everything else
        InOrder,  // a write of the open book: after the ones before it
    };
    std::string_view name;
    Runs runs;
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
    using Runs = Command::Runs;
    static constexpr Command commands[] = {
        {"book_begin", Runs::Task,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string name = args.string("name");
             // A path from the page: only one the host handed it (a render
             // writing its first attempt's file again).
             if (auto path = args.optional_string("path")) return r.writer_.begin(*path, &r.handed_out_);
             // The dialog blocks this task only; BookWriter is not locked. It
             // throws the text of an answer that is not a path.
             const auto chosen = r.dialog_.save_file(save_dialog_request(name, r.folders_));
             if (!chosen) return Answer::fail(std::string(kSaveCancelled));
             Answer answer = r.writer_.begin(*chosen);
             if (answer.ok()) r.handed_out_.add(answer.value.get<std::string>());
             return answer;
         }},
        {"book_chunk", Runs::InOrder,
         [](Router& r, const Payload& payload, const NamedArgs&) { return r.writer_.chunk(payload); }},
        {"book_patch", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::uint64_t offset = args.u64("offset");
             const Bytes data = args.bytes("data");
             return r.writer_.patch(offset, data);
         }},
        {"book_end", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs&) {
             Answer answer = r.writer_.end();
             if (answer.ok()) r.handed_out_.add(answer.value.get<std::string>());
             return answer;
         }},
        {"book_abort", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs&) { return r.writer_.abort(); }},
        {"read_file_range", Runs::Task,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string path = args.string("path");
             const std::uint64_t offset = args.u64("offset");
             const std::uint64_t len = args.u64("len");
             return read_file_range(r.handed_out_, path, offset, len);
         }},
        {"render_keep", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string state = args.string("state");
             // Only books this run handed out are handed out again at the next start.
             std::vector<std::string> books;
             for (const auto& b : args.strings("books")) {
                 if (r.handed_out_.names(canonical_path(b))) books.push_back(b);
             }
             const auto list = r.kept_list();
             if (!list) return Answer::fail(std::string(kNoKeptFolder));
             return r.writer_.keep(state, books, *list);
         }},
        {"render_offers", Runs::Task,
         [](Router& r, const Payload&, const NamedArgs&) {
             nlohmann::json out = nlohmann::json::array();
             const auto list = r.kept_list();
             if (!list) return Answer::json(out);
             for (const KeptRender& k : list_kept(*list)) {
                 if (k.problem.empty()) {
                     for (const auto& b : k.state->books) r.handed_out_.add(b);
                 }
                 out.push_back({{"id", k.id},
                                {"state", k.state ? nlohmann::json(k.state->page) : nlohmann::json(nullptr)},
                                {"problem", k.problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(k.problem)}});
             }
             return Answer::json(out);
         }},
        {"render_resume", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const auto list = r.kept_list();
             const auto kept = list ? find_kept(*list, id) : std::nullopt;
             if (!kept) return Answer::fail(std::string(kKeptGone));
             Answer answer = r.writer_.resume(*kept, *list);
             if (answer.ok()) {
                 r.handed_out_.add(kept->state->target);
                 for (const auto& b : kept->state->books) r.handed_out_.add(b);
             }
             return answer;
         }},
        {"render_drop", Runs::Task,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const auto list = r.kept_list();
             if (const auto kept = list ? find_kept(*list, id) : std::nullopt) drop_kept(*list, *kept);
             return Answer::json(nullptr);
         }},
        {"machine_memory", Runs::Now,
         [](Router&, const Payload&, const NamedArgs&) {
             const auto bytes = machine_memory();
             return Answer::json(bytes ? nlohmann::json(*bytes) : nlohmann::json(nullptr));
         }},
        {"startup_book", Runs::Now,
         [](Router& r, const Payload&, const NamedArgs&) {
             const auto book = startup_book(r.args_);
             if (book) r.handed_out_.add(*book);
             return Answer::json(book ? nlohmann::json(*book) : nlohmann::json(nullptr));
         }},
        // A live recording's spool: the page names no path, only the ids the host gave.
        {"spool_begin", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs& args) { return r.spool_.begin(args.string("meta")); }},
        {"spool_append", Runs::InOrder,
         [](Router& r, const Payload& payload, const NamedArgs&) { return spool_append(r, "video", payload); }},
        {"spool_keep", Runs::InOrder,
         [](Router& r, const Payload& payload, const NamedArgs&) { return spool_append(r, "items", payload); }},
        {"spool_close", Runs::InOrder, [](Router& r, const Payload&, const NamedArgs&) { return r.spool_.close(); }},
        {"spool_list", Runs::InOrder, [](Router& r, const Payload&, const NamedArgs&) { return r.spool_.list(); }},
        {"spool_read", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const std::uint64_t offset = args.u64("offset");
             const std::uint64_t len = args.u64("len");
             return r.spool_.read(id, offset, len);
         }},
        {"spool_copy", Runs::InOrder,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const std::string part = args.string("part");
             const std::uint64_t offset = args.u64("offset");
             const std::uint64_t len = args.u64("len");
             return r.spool_.copy(r.writer_, id, part, offset, len);
         }},
        {"spool_remove", Runs::InOrder,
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

std::optional<std::string> Router::kept_list() const {
    auto state = folders_.state();
    if (!state) return std::nullopt;
    return *state + "/renders";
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
    if (command->runs == Command::Runs::Now) {
        reply(run(*command, payload));
        return true;
    }
    auto task = [this, command, payload = std::move(payload), reply] { reply(run(*command, payload)); };
    try {
        if (command->runs == Command::Runs::Task) {
            tasks_.spawn(std::move(task));
        } else {
            tasks_.queue(std::move(task));
        }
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
