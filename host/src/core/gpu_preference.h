// Asking Windows to run the host and the web-view runtimes on the
// high-performance graphics adapter. Only a Windows start-up calls this; the
// folder listing and the tool runs go through seams so that the algorithm is
// the same everywhere and tested with fakes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv {

inline constexpr std::array<std::string_view, 2> kWebViewRuntimeRoots = {
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application",
    "C:\\Program Files\\Microsoft\\EdgeWebView\\Application",
};
inline constexpr std::string_view kWebViewRuntimeExe = "msedgewebview2.exe";
inline constexpr std::string_view kRegTool = "reg";
inline constexpr std::string_view kGpuPreferenceKey =
    "HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr std::string_view kGpuPreferenceHighPerformance = "GpuPreference=2;";

// The file system, as the candidate search sees it (Windows paths).
class DirectoryLister {
public:
    virtual ~DirectoryLister() = default;
    // The names of a folder's entries in listing order; nothing when the folder
    // is missing or cannot be listed; a nothing entry for one that cannot be read.
    virtual std::optional<std::vector<std::optional<std::string>>> list(const std::string& folder) = 0;
    // Whether `path` names an existing regular file (not a folder).
    virtual bool is_regular_file(const std::string& path) = 0;
    // `folder` and `name` joined with a backslash.
    virtual std::string join(const std::string& folder, const std::string& name);
};

// Runs a program with an argument vector, each element one argument, and waits
// for it. `no_window` asks for no console window (CREATE_NO_WINDOW). The
// result is of no interest: a failure to start or a failing tool is ignored.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual void run_and_wait(const std::string& program, const std::vector<std::string>& args,
                              bool no_window) = 0;
};

// The host's own executable first (when known), then every
// "<root>\<entry>\msedgewebview2.exe" that exists, root by root, entries in
// listing order.
std::vector<std::string> build_candidates(const std::optional<std::string>& own_exe,
                                          DirectoryLister& lister);

// The nine arguments of one "reg add" run for `exe`.
std::vector<std::string> reg_add_arguments(const std::string& exe);

// One awaited, windowless "reg add" per candidate, in order; failures
// (including a runner that throws) are ignored.
void register_candidates(const std::vector<std::string>& candidates, ProcessRunner& runner);

}  // namespace lv
