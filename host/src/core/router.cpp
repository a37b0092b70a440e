#include "core/router.h"

#include <exception>

#include "core/file_range.h"
#include "core/named_args.h"
#include "core/save_target.h"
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
        {"render_keep", false,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string state = args.string("state");
             // Only books this run handed out are handed out again at the next start.
             std::vector<std::string> books;
             for (const auto& b : args.strings("books")) {
                 if (r.served_.has(b)) books.push_back(b);
             }
             const auto list = r.kept_list();
             if (!list) return Answer::fail(std::string(kNoKeptFolder));
             return r.writer_.keep(state, books, *list);
         }},
        {"render_offers", false,
         [](Router& r, const Payload&, const NamedArgs&) {
             nlohmann::json out = nlohmann::json::array();
             const auto list = r.kept_list();
             if (!list) return Answer::json(out);
             for (const KeptRender& k : list_kept(*list)) {
                 if (k.problem.empty()) {
                     for (const auto& b : k.state->books) r.served_.add(b);
                 }
                 out.push_back({{"id", k.id},
                                {"state", k.state ? nlohmann::json(k.state->page) : nlohmann::json(nullptr)},
                                {"problem", k.problem.empty() ? nlohmann::json(nullptr) : nlohmann::json(k.problem)}});
             }
             return Answer::json(out);
         }},
        {"render_resume", false,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const auto list = r.kept_list();
             const auto kept = list ? find_kept(*list, id) : std::nullopt;
             if (!kept) return Answer::fail(std::string(kKeptGone));
             Answer answer = r.writer_.resume(*kept, *list);
             if (answer.ok()) {
                 r.served_.add(kept->state->target);
                 for (const auto& b : kept->state->books) r.served_.add(b);
             }
             return answer;
         }},
        {"render_drop", false,
         [](Router& r, const Payload&, const NamedArgs& args) {
             const std::string id = args.string("id");
             const auto list = r.kept_list();
             if (const auto kept = list ? find_kept(*list, id) : std::nullopt) drop_kept(*list, *kept);
             return Answer::json(nullptr);
         }},
        {"startup_book", false,
         [](Router& r, const Payload&, const NamedArgs&) {
             const auto book = startup_book(r.args_);
             if (book) r.served_.add(*book);
             return Answer::json(book ? nlohmann::json(*book) : nlohmann::json(nullptr));
         }},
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
    : writer_(writer), dialog_(dialog), folders_(folders), tasks_(tasks), args_(std::move(args)) {}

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
