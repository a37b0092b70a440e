// The handler of the page's command calls: one table of named commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/book_writer.h"
#include "core/command.h"
#include "core/handed_out.h"
#include "core/seams.h"
#include "core/spool.h"

namespace lv {

// The names the router takes, in the order of its table.
const std::vector<std::string_view>& router_commands();

inline constexpr std::string_view kNoKeptFolder = "негде хранить состояние рендера";

// Routes the commands of its table (router.cpp): the book-file commands,
// read_file_range, startup_book, the live recording's spool (spool.h) and
// the kept renders' commands (a render's resume state, the list of kept
// renders at start, continuing one by its id, refusing it). Nothing that
// touches a file runs on the calling thread (the window's): book_begin
// (which may wait for the save dialog), read_file_range and the kept
// renders' list and refusal run as tasks of their own on the TaskRunner, the
// writes of the open book (book_chunk, book_patch, book_end, book_abort,
// render_keep, render_resume) as queued tasks in the order they came, and
// each replies from there. Everything passed in must outlive every task it
// started.
class Router {
public:
    // `args`: the process's command-line arguments, the program's own path first.
    Router(BookWriter& writer, SaveDialog& dialog, Folders& folders, TaskRunner& tasks,
           std::vector<std::string> args);

    // False, without replying, when `name` is not in the table (the shell
    // then answers unknown_command_error(name)); true once the call is taken.
    bool dispatch(const std::string& name, Payload payload, Reply reply);

    // The files this router handed to the page: the book startup_book
    // answered, every target the save dialog chose and every book book_end
    // put in place. The page's file commands reach nothing else; another
    // command that hands the page a path adds it here.
    HandedOut& handed_out() { return handed_out_; }
    const HandedOut& handed_out() const { return handed_out_; }

private:
    struct Command;
    static std::span<const Command> table();
    friend const std::vector<std::string_view>& router_commands();

    Answer run(const Command& command, const Payload& payload);
    // Where kept renders are listed (kept_render.h), when the system says.
    std::optional<std::string> kept_list() const;
    friend Answer spool_append(Router& r, std::string_view part, const Payload& payload);

    BookWriter& writer_;
    SaveDialog& dialog_;
    Folders& folders_;
    TaskRunner& tasks_;
    std::vector<std::string> args_;
    Spool spool_;
    HandedOut handed_out_;
};

}  // namespace lv
