// libFuzzer target over the host's command router: sequences of calls with
// any command name (mostly those of the router's table, or near misses of
// them), arguments of every type (or none, or JSON text as the bridge would
// parse it), huge and negative numbers, paths that are not UTF-8, raw
// bodies, and a fake save dialog. Every path is confined to a
// scratch folder that is rebuilt for each input; after each call nothing may
// exist beside that folder, and after each input none of our new files may
// be left in it.
// Any call that is not answered exactly once, or an answer of the wrong
// shape, aborts; so does a read or a path-given write of a file the router
// never handed out (the start-up book, a dialog's choice, a finished book).
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/book_writer.h"
#include "core/router.h"
#include "core/seams.h"
#include "core/temp_book.h"

namespace fs = std::filesystem;
using namespace lv;

namespace {

[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "router_fuzz: %s\n", what.c_str());
    std::abort();
}

constexpr const char* kKeys[] = {"name", "path", "offset", "len", "data", "meta", "id", "part"};

// The scratch folder: `root` holds only `box`, where every path points.
std::string root, box;

void fresh_box() {
    std::error_code ec;
    fs::remove_all(box, ec);
    if (::mkdir(box.c_str(), 0700) != 0) fault("cannot make " + box);
    fs::create_directory(box + "/sub");
    std::ofstream(box + "/book.lv", std::ios::binary) << "LUMAVEIL\x05\x00\x00\x00{\"a\":1}music";
    std::ofstream(box + "/sub/chapter.mp3", std::ios::binary) << std::string(5000, 'c');
    std::ofstream(box + "/empty", std::ios::binary);
}

void remove_root() {
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A path from fuzzed bytes that stays inside the box: ".." and empty
// components are dropped, and it is either relative (to the box, the current
// folder) or starts with the box's own path. A trailing slash is kept.
std::string confine(const std::string& raw, bool relative) {
    std::string out;
    std::size_t start = 0;
    while (start <= raw.size()) {
        std::size_t slash = raw.find('/', start);
        if (slash == std::string::npos) slash = raw.size();
        const std::string part = raw.substr(start, slash - start);
        if (!part.empty() && part != "..") {
            if (!out.empty()) out += '/';
            out += part;
        }
        start = slash + 1;
    }
    if (!raw.empty() && raw.back() == '/' && !out.empty()) out += '/';
    return relative ? out : box + "/" + out;
}

std::string some_path(FuzzedDataProvider& in) {
    static const char* known[] = {"book.lv", "sub/chapter.mp3", "empty", "sub", "new.lv", "sub/new.lv",
                                  "missing/x.lv", "book.lv/x", "", "sub/", "\xff\xfe.lv", "\xd0\x9a.lv",
                                  "../up.lv", "sub/../../up.lv", "/etc/x.lv"};
    std::string raw = in.ConsumeBool() ? known[in.ConsumeIntegralInRange<std::size_t>(0, std::size(known) - 1)]
                                       : in.ConsumeRandomLengthString(64);
    return confine(raw, in.ConsumeBool());
}

std::uint64_t some_number(FuzzedDataProvider& in) {
    static const std::uint64_t edges[] = {0, 1, 7, 4096, 8u << 20, (8u << 20) + 1, 1ull << 31, 1ull << 32,
                                          1ull << 53, (1ull << 53) + 1, 1ull << 40,
                                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1,
                                          std::numeric_limits<std::uint64_t>::max()};
    // Mostly small, where files are: an 8 MiB read costs more than the rest of
    // an input together.
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: case 1: return edges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(edges) - 1)];
        case 2: return in.ConsumeIntegral<std::uint64_t>();
        default: return in.ConsumeIntegralInRange<std::uint64_t>(0, 1 << 16);
    }
}

nlohmann::json some_value(FuzzedDataProvider& in, const std::string& key, int depth = 0);

nlohmann::json some_array(FuzzedDataProvider& in, int depth) {
    nlohmann::json a = nlohmann::json::array();
    const auto n = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const bool bytes = in.ConsumeBool();
    for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        if (bytes) {
            a.push_back(in.ConsumeIntegralInRange<int>(-2, 257));
        } else {
            a.push_back(some_value(in, "", depth + 1));
        }
    }
    return a;
}

// A value for `key`, of any type: what the key wants, or something else.
nlohmann::json some_value(FuzzedDataProvider& in, const std::string& key, int depth) {
    switch (in.ConsumeIntegralInRange<int>(0, depth > 2 ? 8 : 11)) {
        case 0: return nullptr;
        case 1: return in.ConsumeBool();
        case 2: return some_number(in);
        case 3: return -static_cast<std::int64_t>(in.ConsumeIntegralInRange<std::uint32_t>(1, 1u << 31));
        case 4: {
            static const double floats[] = {0.5, -0.0, 2.0, 1e300, -1e300, 18446744073709551616.0,
                                            9007199254740993.0, std::nan(""),
                                            std::numeric_limits<double>::infinity()};
            return in.ConsumeBool() ? floats[in.ConsumeIntegralInRange<std::size_t>(0, std::size(floats) - 1)]
                                    : in.ConsumeFloatingPoint<double>();
        }
        case 5: return key == "path" ? some_path(in) : in.ConsumeRandomLengthString(64);
        case 6: return some_path(in);
        case 7: return nlohmann::json::binary({1, 2, 3});
        case 8: return in.ConsumeRandomLengthString(16);
        case 9: return some_array(in, depth);
        case 10: {
            nlohmann::json o = nlohmann::json::object();
            o[in.ConsumeRandomLengthString(8)] = some_value(in, "", depth + 1);
            return o;
        }
        default: {  // what the key wants
            if (key == "name") return in.ConsumeRandomLengthString(40);
            if (key == "path") return some_path(in);
            if (key == "data") return some_array(in, depth);
            return some_number(in);
        }
    }
}

// JSON text as the bridge receives it.
nlohmann::json parsed_args(FuzzedDataProvider& in) {
    const std::string text = in.ConsumeRandomLengthString(256);
    nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) return nlohmann::json::object();
    return args;
}

// Whether `p` names a place in the box: no ".." anywhere, and relative (to
// the box, the current folder) or under the box's own path.
bool inside_box(const std::string& p) {
    if (p == ".." || p.starts_with("../") || p.ends_with("/..") || p.find("/../") != std::string::npos) {
        return false;
    }
    return !p.starts_with('/') || p == box || p.starts_with(box + "/");
}

// Whatever made it, a text under `path` is the one argument the commands
// open: one that would leave the box is taken as a place inside it.
void confine_path_arg(Payload& payload) {
    if (!payload.args.is_object()) return;
    auto it = payload.args.find("path");
    if (it == payload.args.end() || !it->is_string()) return;
    const std::string p = it->get<std::string>();
    if (!inside_box(p)) *it = confine(p, false);
}

Payload some_payload(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return Payload::raw(in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512)));
        case 1: return Payload::raw(Bytes(in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16), in.ConsumeIntegral<std::uint8_t>()));
        case 2: return Payload::named(parsed_args(in));
        case 3: return Payload::named(some_value(in, ""));  // not an object at all
        default: {
            nlohmann::json args = nlohmann::json::object();
            for (const char* key : kKeys) {
                if (in.ConsumeBool()) args[key] = some_value(in, key);
            }
            return Payload::named(std::move(args));
        }
    }
}

std::string some_name(FuzzedDataProvider& in) {
    const auto& names = router_commands();
    std::string name(names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]);
    const float p = in.ConsumeProbability<float>();
    if (p < 0.85f) return name;
    if (p < 0.92f) {
        // A near miss: cut short, with more after it, or both.
        name.resize(in.ConsumeIntegralInRange<std::size_t>(0, name.size()));
        return name + in.ConsumeRandomLengthString(4);
    }
    return in.ConsumeRandomLengthString(24);
}

struct InlineTasks : TaskRunner {
    void spawn(std::function<void()> task) override { task(); }
};

// Answers from the input: a confined path, a cancel, or a text for an answer
// that is not a path.
struct FuzzDialog : SaveDialog {
    enum class Next { Path, Cancel, NoPath } next = Next::Cancel;
    std::string path;
    std::optional<std::string> save_file(const SaveDialogRequest& request) override {
        if (request.filter_extension != "lv" || !request.suggested_name.ends_with(".lv")) {
            fault("the dialog was asked without the book filter");
        }
        if (next == Next::NoPath) throw std::runtime_error("not a local file");
        if (next == Next::Cancel) return std::nullopt;
        return path;
    }
};

struct BoxFolders : Folders {
    std::optional<std::string> desktop() override { return box; }
    std::optional<std::string> app_data() override { return box + "/data"; }
    std::optional<std::string> state() override { return box + "/state"; }
};

bool is_command(const std::string& name) {
    const auto& names = router_commands();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void check_answer(const std::string& name, const Payload& payload, const Answer& a) {
    switch (a.kind) {
        case Answer::Kind::Error:
            if (a.error.empty()) fault(name + " answered an empty error text");
            break;
        case Answer::Kind::Raw: {
            if (name != "read_file_range" && name != "spool_read") fault(name + " answered raw bytes");
            const auto len = payload.args.is_object() ? payload.args.find("len") : payload.args.end();
            if (len == payload.args.end() || !len->is_number()) fault(name + " answered without a len");
            // Served lengths are at most 8 MiB, exact as doubles whatever their JSON type.
            if (static_cast<double>(a.bytes.size()) != len->get<double>()) {
                fault("read_file_range answered a length other than asked");
            }
            break;
        }
        case Answer::Kind::Json:
            if (name == "read_file_range" || name == "spool_read") fault(name + " answered JSON");
            // machine_memory answers the machine's bytes and render_keep the
            // bytes its state counts, each as a whole number.
            if (name == "spool_list" || name == "render_offers"         ? !a.value.is_array()
                : name == "machine_memory" || name == "render_keep" ? !a.value.is_null() && !a.value.is_number_unsigned()
                                                                    : !a.value.is_null() && !a.value.is_string()) {
                fault(name + " answered " + a.value.dump());
            }
            // What the bridge sends must always serialise.
            (void)a.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            break;
    }
}

// The files handed out so far, as the page saw them, by the file each names.
std::set<std::string> handed;

std::string spelled(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(path, ec);
    return ec ? path : p.string();
}

// Records what a call handed out, and checks that a file it reached had been.
void follow_handed(const std::string& name, const Payload& payload, const Answer& a) {
    if (!a.ok()) return;
    const bool given = payload.args.is_object() && payload.args.contains("path") &&
                       payload.args["path"].is_string();
    if (name == "read_file_range" || (name == "book_begin" && given)) {
        if (!handed.count(spelled(payload.args["path"].get<std::string>()))) {
            fault(name + " reached a file never handed out");
        }
    }
    if ((name == "startup_book" || name == "book_begin" || name == "book_end") && a.value.is_string()) {
        handed.insert(spelled(a.value.get<std::string>()));
    }
}

// After every call: nothing beside the box, and still inside it.
void check_beside() {
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(root)) beside.push_back(e.path().filename().string());
    if (beside != std::vector<std::string>{"box"}) fault("something was written beside the box");
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || box != cwd) fault("the current folder moved");
}

// After every input, once its writer is gone.
void check_box() {
    check_beside();
    for (const auto& e : fs::recursive_directory_iterator(box)) {
        if (is_temp_book_name(e.path().filename().string())) fault("a new book file outlived its writer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/lv-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) fault("mkdtemp failed");
    root = tmpl;
    box = root + "/box";
    fresh_box();
    if (::chdir(box.c_str()) != 0) fault("cannot enter the box");
    std::atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fresh_box();
    if (::chdir(box.c_str()) != 0) fault("cannot enter the box");
    {
        std::vector<std::string> args = {box + "/lumaveil.lv"};
        for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) args.push_back(some_path(in));
        BookWriter writer;
        FuzzDialog dialog;
        BoxFolders folders;
        InlineTasks tasks;
        Router router(writer, dialog, folders, tasks, args);
        handed.clear();
        for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
            const std::string name = some_name(in);
            Payload payload = some_payload(in);
            confine_path_arg(payload);
            dialog.next = static_cast<FuzzDialog::Next>(in.ConsumeIntegralInRange<int>(0, 2));
            if (dialog.next == FuzzDialog::Next::Path) dialog.path = some_path(in);
            const Payload kept = payload;
            int replies = 0;
            std::optional<Answer> answer;
            const bool handled = router.dispatch(name, std::move(payload), [&](Answer a) {
                ++replies;
                answer = std::move(a);
            });
            if (handled != is_command(name)) fault("the router's choice of names is wrong for " + name);
            if (replies != (handled ? 1 : 0)) fault(name + " was answered " + std::to_string(replies) + " times");
            if (answer) {
                check_answer(name, kept, *answer);
                follow_handed(name, kept, *answer);
            }
            check_beside();
        }
    }
    check_box();
    return 0;
}
