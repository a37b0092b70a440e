// The book file named on the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lv {

// The first argument after the program's own path (args[0]) whose lower-cased
// form ends in ".lv" or ".lumaveil" and that names an existing regular file
// whose own name (a link's target) ends so too, in its canonical spelling (canonical_path.h), the one book_begin answers for
// the same file; nothing when none qualifies. Arguments that are not valid UTF-8
// cannot travel to the page as text and are passed over.
std::optional<std::string> startup_book(const std::vector<std::string>& args);

}  // namespace lv
