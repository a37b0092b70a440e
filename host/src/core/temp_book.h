// The new files that books are written into before they take their target's
// place: ".lumaveil-<hex>.tmp" beside the target, each held by its writer for
// as long as it is open: under an advisory lock (flock) here, by the open
// handle itself on Windows (win/temp_book.cpp). A writer that was killed
// holds nothing any more, so its leftover is known to be stale.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace lv {

// Whether `name` (a folder entry) has the form of our new files.
bool is_temp_book_name(std::string_view name);

// A fresh random name of that form (temp_book_name.cpp, on every system).
std::string temp_book_name();

// Creates a new file for writing in `folder` with `mode` (before the umask),
// already locked when its name appears, so that no other writer's clean-up
// can take it for stale. Sets `path` ("folder/.lumaveil-<hex>.tmp"); on
// failure answers no file and sets `err`.
UniqueFd create_temp_book(const std::string& folder, mode_t mode, std::string& path, int& err);

// Removes the files of ours in `folder` that no live writer holds, except
// those kept for continuing a render (a ".resume" state beside them). Best
// effort: what cannot be opened, locked or removed is left alone.
void remove_stale_temp_books(const std::string& folder);

}  // namespace lv
