// The files the host handed to the page. The page's file commands reach only
// these: whatever runs in the web process (which parses untrusted media)
// holds the bridge, so a path the page sends is never trusted by itself.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/unique_fd.h"

namespace lv {

inline constexpr std::string_view kNotHandedOut =
    "Нет доступа к файлу: Lumaveil читает и пишет только книги, которые открыл или сохранил сам";

// A command that gives the page a path (the book named at start, the save
// dialog's choice, a book a write put in place) adds it here. A file is
// handed out when it is the very file now at one of those paths, compared
// by identity after it is opened, never by the text the page sent: another
// spelling, a link to it or a relative path reach the same file, and a link
// or a file swapped in between the check and the open does not pass.
class HandedOut {
public:
    // Keeps `path` in its canonical spelling (canonical_path.h), so that a
    // path for a file that does not exist yet is known once a write puts a
    // file there.
    void add(const std::string& path);

    // Whether `file` is the file now at a handed-out path; that path must
    // not itself have become a symbolic link.
    bool holds(const FileId& file) const;

    // Whether the canonical spelling `path` is a handed-out path, for a
    // file that does not exist (yet).
    bool names(const std::string& path) const;

    // A handed-out file opened for reading, checked before the open (so a
    // device or a pipe is never opened, and nothing blocks) and again after
    // it; or the text to answer: kNotHandedOut for any other file, the
    // system's error text for a handed-out one that cannot be read.
    struct Opened {
        UniqueFd file;
        std::string error;  // empty when `file` is open
    };
    Opened open_for_reading(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> paths_;
};

}  // namespace lv
