// The handler of the page's command calls: one table of named commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_writer.h"
#include "core/command.h"
#include "core/item_server.h"
#include "core/seams.h"

namespace lv {

// The names the router takes, in the order of its table.
const std::vector<std::string_view>& router_commands();

inline constexpr std::string_view kNoKeptFolder = "негде хранить состояние рендера";

// Routes the commands of its table (router.cpp): the book-file commands,
// read_file_range, startup_book and the kept renders' commands (a render's
// resume state, the list of kept renders at start, continuing one by its
// id, refusing it). Most reply before dispatch returns, on
// the calling thread; book_begin runs as a task on the TaskRunner (where the
// save dialog may keep it waiting) and replies from there. Everything passed
// in must outlive every task it started.
class Router {
public:
    // `args`: the process's command-line arguments, the program's own path first.
    Router(BookWriter& writer, SaveDialog& dialog, Folders& folders, TaskRunner& tasks,
           std::vector<std::string> args);

    // False, without replying, when `name` is not in the table (the shell
    // then answers unknown_command_error(name)); true once the call is taken.
    bool dispatch(const std::string& name, Payload payload, Reply reply);

    // The books this router handed to the page: the one startup_book
    // answered and every one book_end finished.
    const ServedBooks& served() const { return served_; }

private:
    struct Command;
    static std::span<const Command> table();
    friend const std::vector<std::string_view>& router_commands();

    Answer run(const Command& command, const Payload& payload);
    // Where kept renders are listed (kept_render.h), when the system says.
    std::optional<std::string> kept_list() const;

    BookWriter& writer_;
    SaveDialog& dialog_;
    Folders& folders_;
    TaskRunner& tasks_;
    std::vector<std::string> args_;
    ServedBooks served_;
};

}  // namespace lv
