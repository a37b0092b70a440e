// The graphics-adapter registration: which executables are found, and the
// one windowless "reg add" run each of them gets.
#include <map>
#include <set>
#include <stdexcept>

#include "core/gpu_preference.h"
#include "test_support.h"

namespace lv::test {
namespace {

// The two runtime roots are searched in this order, so every expected list puts the first root's
// entries ahead of the second's.
const std::string kRoot1 = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
const std::string kRoot2 = "C:\\Program Files\\Microsoft\\EdgeWebView\\Application";
const std::string kOwn = "C:\\Program Files\\Lumaveil\\lumaveil.exe";

// A Windows folder tree: listings by folder, and the regular files.
class FakeTree : public DirectoryLister {
public:
    // A folder missing from the map lists the same as one mapped to nullopt: unlistable. A nullopt
    // inside a listing is an entry whose name could not be read.
    std::map<std::string, std::optional<std::vector<std::optional<std::string>>>> listings;
    std::set<std::string> files;

    // Hands back a copy of the stored listing, or nullopt for any folder never put in the map.
    std::optional<std::vector<std::optional<std::string>>> list(const std::string& folder) override {
        const auto it = listings.find(folder);
        return it == listings.end() ? std::nullopt : it->second;
    }
    // Only paths put in `files` count as regular files, so a listed entry such as "Temp" without
    // its exe in `files` is taken for a folder without the executable.
    bool is_regular_file(const std::string& path) override { return files.count(path) > 0; }
};

struct ToolRun {
    std::string program;
    std::vector<std::string> args;
    bool no_window;
};

class RecordingRunner : public ProcessRunner {
public:
    std::vector<ToolRun> runs;
    // Zero-based run numbers: {0} makes the first run throw.
    std::set<std::size_t> throw_on;  // run numbers whose start fails
    void run_and_wait(const std::string& program, const std::vector<std::string>& args,
                      bool no_window) override {
        runs.push_back({program, args, no_window});
        // The run is recorded before the throw, so a run whose start fails still shows in `runs`,
        // and the test can see that later candidates were run anyway.
        if (throw_on.count(runs.size() - 1)) throw std::runtime_error("reg not found");
    }
};

// For example, exe_in(kRoot2, "121.0.3") gives kRoot2 + "\\121.0.3\\msedgewebview2.exe".
std::string exe_in(const std::string& root, const std::string& entry) {
    return root + "\\" + entry + "\\msedgewebview2.exe";
}

TEST(GpuPreference, OneRunPerFoundExecutableInRootAndListingOrder) {
    struct Case {
        const char* what;
        std::optional<std::string> own;
        FakeTree tree;
        std::vector<std::string> registered;
    };
    // No listings at all, so both roots are unlistable and only the host's own path can be found.
    FakeTree none;

    FakeTree two_and_one;
    two_and_one.listings[kRoot1] = {{"120.0.1", "119.0.7"}};
    two_and_one.listings[kRoot2] = {{"121.0.3"}};
    two_and_one.files = {exe_in(kRoot1, "120.0.1"), exe_in(kRoot1, "119.0.7"), exe_in(kRoot2, "121.0.3")};

    FakeTree nothing_usable;  // a file entry, a folder without the exe, an unreadable entry
    nothing_usable.listings[kRoot1] = {{"installer.log", "Temp", std::nullopt, "118.0.2"}};
    nothing_usable.files = {kRoot1 + "\\installer.log", exe_in(kRoot1, "118.0.2")};

    // An exe is present under kRoot1 yet its listing is nullopt, so candidates must come from
    // listings, never from probing paths directly.
    FakeTree first_root_unlistable;
    first_root_unlistable.listings[kRoot1] = std::nullopt;
    first_root_unlistable.listings[kRoot2] = {{"121.0.3"}};
    first_root_unlistable.files = {exe_in(kRoot1, "121.0.3"), exe_in(kRoot2, "121.0.3")};

    std::vector<Case> cases = {
        {"no runtime: the host alone", kOwn, none, {kOwn}},
        {"no own path and no runtime", std::nullopt, none, {}},
        {"two under the first root, one under the second", kOwn, two_and_one,
         {kOwn, exe_in(kRoot1, "120.0.1"), exe_in(kRoot1, "119.0.7"), exe_in(kRoot2, "121.0.3")}},
        {"only the entries holding the exe count", kOwn, nothing_usable, {kOwn, exe_in(kRoot1, "118.0.2")}},
        {"an unlistable root adds nothing", std::nullopt, first_root_unlistable, {exe_in(kRoot2, "121.0.3")}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto candidates = build_candidates(c.own, c.tree);
        EXPECT_EQ(candidates, c.registered);
        RecordingRunner runner;
        register_candidates(candidates, runner);
        std::vector<std::string> value_names;
        // Argument 3 is the value name, after "add", the key and "/v", so this checks one run per
        // candidate, in candidate order.
        for (const ToolRun& r : runner.runs) value_names.push_back(r.args.at(3));
        EXPECT_EQ(value_names, c.registered);
    }
}

TEST(GpuPreference, EachRunIsAWindowlessRegAddWithNineArgumentsAndFailuresAreIgnored) {
    const std::vector<std::string> candidates = {kOwn, exe_in(kRoot1, "120.0.1"), exe_in(kRoot2, "121.0.3")};
    RecordingRunner runner;
    // The first run fails, yet all three must still be recorded, so a failed run never stops the
    // ones after it.
    runner.throw_on = {0};
    register_candidates(candidates, runner);
    ASSERT_EQ(runner.runs.size(), 3u);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        SCOPED_TRACE(candidates[i]);
        EXPECT_EQ(runner.runs[i].program, "reg");
        EXPECT_TRUE(runner.runs[i].no_window);
        // The path, blanks and all, is one argument.
        EXPECT_EQ(runner.runs[i].args,
                  (std::vector<std::string>{"add", "HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences",
                                            "/v", candidates[i], "/t", "REG_SZ", "/d", "GpuPreference=2;",
                                            "/f"}));
    }
}

}  // namespace
}  // namespace lv::test
