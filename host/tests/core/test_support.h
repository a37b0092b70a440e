// Shared pieces of the core tests: a temporary folder, file helpers, fakes of
// the shell's seams and a fixture that calls commands through the router.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/book_writer.h"
#include "core/canonical_path.h"
#include "core/command.h"
#include "core/file_io.h"
#include "core/router.h"
#include "core/seams.h"
#include "../item_url.h"

namespace lv {

// Readable failure messages for answers.
inline void PrintTo(const Answer& a, std::ostream* os) {
    switch (a.kind) {
        case Answer::Kind::Json: *os << "json " << a.value.dump(); break;
        case Answer::Kind::Raw: *os << "raw bytes (" << a.bytes.size() << ")"; break;
        case Answer::Kind::Error: *os << "error \"" << a.error << "\""; break;
    }
}

namespace test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        // A fresh name, as mkdtemp would make it, on every system.
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path p = fs::temp_directory_path() / ("lv-core-" + std::to_string(random()));
            if (fs::create_directory(p)) path_ = p;
        }
        if (path_.empty()) throw std::runtime_error("no fresh temporary folder");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // A file `name` in here holding `content`; its path.
    std::string file(const std::string& name, std::string_view content) const;
    const fs::path& path() const { return path_; }

    // Names of the entries, hidden ones included, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

// Runs relative spellings from inside the test's folder.
class InFolder {
public:
    explicit InFolder(const fs::path& dir) : before_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string TempDir::file(const std::string& name, std::string_view content) const {
    const std::string path = *this / name;
    write_file(path, content);
    return path;
}

inline mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st.st_mode & 07777;
}

// Runs each task at once, so that book_begin answers before dispatch returns.
class InlineTasks : public TaskRunner {
public:
    void spawn(std::function<void()> task) override { task(); }
};

// Answers every dialog with `answer` and remembers what it was asked.
class RecordingDialog : public SaveDialog {
public:
    std::optional<std::string> answer;
    std::vector<SaveDialogRequest> requests;
    std::optional<std::string> save_file(const SaveDialogRequest& request) override {
        requests.push_back(request);
        return answer;
    }
};

class FixedFolders : public Folders {
public:
    std::optional<std::string> desktop_folder;
    std::optional<std::string> data_folder;
    std::optional<std::string> desktop() override { return desktop_folder; }
    std::optional<std::string> state_folder;
    std::optional<std::string> state() override { return state_folder; }
    std::optional<std::string> app_data() override { return data_folder; }
};

inline void expect_error(const Answer& a, const std::string& text) {
    EXPECT_EQ(a.kind, Answer::Kind::Error) << ::testing::PrintToString(a);
    EXPECT_EQ(a.error, text);
}

inline void expect_json(const Answer& a, const nlohmann::json& value) {
    EXPECT_EQ(a.kind, Answer::Kind::Json) << ::testing::PrintToString(a);
    EXPECT_EQ(a.value, value);
}

// Commands through the router, with real files in a temporary folder.
class CommandTest : public ::testing::Test {
protected:
    TempDir dir;
    BookWriter writer;
    RecordingDialog dialog;
    FixedFolders folders;
    InlineTasks tasks;
    Router router{writer, dialog, folders, tasks, {"lumaveil"}};

    // Calls a command that must be handled and answered before dispatch returns.
    Answer call(const std::string& name, Payload payload = Payload::named(nlohmann::json::object())) {
        std::optional<Answer> got;
        const bool handled = router.dispatch(name, std::move(payload), [&](Answer a) { got = std::move(a); });
        EXPECT_TRUE(handled) << name;
        if (!got) {
            ADD_FAILURE() << name << " did not answer before dispatch returned";
            return Answer::fail("<no answer>");
        }
        return *got;
    }
    // Hands `path` to the page, as startup_book, the save dialog or book_end does.
    void hand_out(const std::string& path) { router.handed_out().add(path); }
    // Whether the page may reach the file now at `path`.
    bool handed(const std::string& path) const {
        const auto id = file_id(path);
        return id ? router.handed_out().holds(*id) : router.handed_out().names(canonical_path(path));
    }
    // book_begin with a path the page was handed (as a render's retry sends
    // its first attempt's path).
    Answer begin(const std::string& path) {
        hand_out(path);
        return begin_unchecked(path);
    }
    // book_begin with any path the page might send.
    Answer begin_unchecked(const std::string& path) {
        return call("book_begin", Payload::named({{"name", "book"}, {"path", path}}));
    }
    Answer chunk(std::string_view bytes) { return call("book_chunk", Payload::raw(bytes_of(bytes))); }
    Answer chunk(Bytes bytes) { return call("book_chunk", Payload::raw(std::move(bytes))); }
    Answer patch(std::uint64_t offset, std::string_view data) {
        return call("book_patch", Payload::named({{"offset", offset}, {"data", bytes_of(data)}}));
    }
    Answer end() { return call("book_end"); }
    Answer abort() { return call("book_abort"); }
    Answer read(const std::string& path, std::uint64_t offset, std::uint64_t len) {
        return call("read_file_range", Payload::named({{"path", path}, {"offset", offset}, {"len", len}}));
    }
};

}  // namespace test
}  // namespace lv
