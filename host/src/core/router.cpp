#include "core/router.h"

#include <exception>

#include "core/file_range.h"
#include "core/named_args.h"
#include "core/save_target.h"
#include "core/startup_book.h"

namespace lv {

std::string not_found_error(const std::string& name) { return "command " + name + " not found"; }

Router::Router(BookWriter& writer, SaveDialog& dialog, Folders& folders, TaskRunner& tasks,
               std::vector<std::string> args)
    : writer_(writer), dialog_(dialog), folders_(folders), tasks_(tasks), args_(std::move(args)) {}

bool Router::dispatch(const std::string& name, Payload payload, Reply reply) {
    if (name == "book_begin") {
        try {
            tasks_.spawn([this, payload = std::move(payload), reply] { book_begin(payload, reply); });
        } catch (const std::exception& e) {
            reply(Answer::fail(e.what()));  // no thread to run it: the call must still end
        }
        return true;
    }

    Answer answer;
    try {
        if (name == "book_chunk") {
            answer = writer_.chunk(payload);
        } else if (name == "book_patch") {
            const NamedArgs args(payload, name);
            const std::uint64_t offset = args.u64("offset");
            const Bytes data = args.bytes("data");
            answer = writer_.patch(offset, data);
        } else if (name == "book_end") {
            answer = writer_.end();
            if (answer.ok()) served_.add(answer.value.get<std::string>());
        } else if (name == "book_abort") {
            answer = writer_.abort();
        } else if (name == "read_file_range") {
            const NamedArgs args(payload, name);
            const std::string path = args.string("path");
            const std::uint64_t offset = args.u64("offset");
            const std::uint64_t len = args.u64("len");
            answer = read_file_range(path, offset, len);
        } else if (name == "startup_book") {
            const auto book = startup_book(args_);
            if (book) served_.add(*book);
            answer = Answer::json(book ? nlohmann::json(*book) : nlohmann::json(nullptr));
        } else {
            return false;
        }
    } catch (const std::exception& e) {
        answer = Answer::fail(e.what());
    }
    reply(std::move(answer));
    return true;
}

void Router::book_begin(const Payload& payload, const Reply& reply) {
    Answer answer;
    try {
        const NamedArgs args(payload, "book_begin");
        const std::string name = args.string("name");
        std::optional<std::string> target = args.optional_string("path");
        if (!target) {
            // The dialog blocks this task only; BookWriter is not locked.
            target = dialog_.save_file(save_dialog_request(name, folders_));
        }
        answer = target ? writer_.begin(*target) : Answer::fail(std::string(kSaveCancelled));
    } catch (const std::exception& e) {
        // An argument error, or the dialog's text for an answer that is not a path.
        answer = Answer::fail(e.what());
    }
    reply(std::move(answer));
}

}  // namespace lv
