// The handler of the page's command calls: seven named commands.
#pragma once

#include <string>
#include <vector>

#include "core/book_writer.h"
#include "core/command.h"
#include "core/item_server.h"
#include "core/seams.h"

namespace lv {

// The shell's answer to a command name the router does not handle.
std::string not_found_error(const std::string& name);

// Routes book_begin, book_chunk, book_patch, book_end, book_abort,
// read_file_range and startup_book. The synchronous ones reply before
// dispatch returns, on the calling thread; book_begin runs as a task on the
// TaskRunner (where the save dialog may keep it waiting) and replies from
// there. Everything passed in must outlive every task it started.
class Router {
public:
    // `args`: the process's command-line arguments, the program's own path first.
    Router(BookWriter& writer, SaveDialog& dialog, Folders& folders, TaskRunner& tasks,
           std::vector<std::string> args);

    // False, without replying, when `name` is not one of the seven (the shell
    // then answers not_found_error(name)); true once the call is taken.
    bool dispatch(const std::string& name, Payload payload, Reply reply);

    // The books this router handed to the page: the one startup_book
    // answered and every one book_end finished.
    const ServedBooks& served() const { return served_; }

private:
    void book_begin(const Payload& payload, const Reply& reply);

    BookWriter& writer_;
    SaveDialog& dialog_;
    Folders& folders_;
    TaskRunner& tasks_;
    std::vector<std::string> args_;
    ServedBooks served_;
};

}  // namespace lv
