// Programs started on Windows: arguments that arrive whole, the exit code and
// output read back, no console window, and the graphics-adapter registration
// through the real registry tool, read back from the registry.
#include <windows.h>

#include <sstream>

#include "core/gpu_preference.h"
#include "core/os_error.h"
#include "win/process.h"
#include "win/startup.h"
#include "win_support.h"

namespace lv::test {
namespace {

const std::wstring kGpuKey = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

std::string beside_tests(const std::string& name) {
    const std::string self = *win::own_executable();
    return self.substr(0, self.find_last_of('\\') + 1) + name;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    return lines;
}

// The value `name` under the graphics key, or nothing.
std::optional<std::string> gpu_value(const std::string& name) {
    wchar_t data[256] = {};
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_CURRENT_USER, kGpuKey.c_str(), win::widen(name).c_str(), RRF_RT_REG_SZ, nullptr, data,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return win::narrow(data);
}

DWORD gpu_value_count() {
    HKEY key = nullptr;
    DWORD values = 0;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kGpuKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(key);
    return values;
}

void forget_gpu_value(const std::string& name) {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kGpuKey.c_str(), win::widen(name).c_str());
}

TEST(WindowsArguments, QuotingFollowsTheRuntimesRule) {
    struct Case {
        std::wstring arg, quoted;
    };
    const std::vector<Case> cases = {
        {L"add", L"add"},
        {L"", L"\"\""},
        {L"C:\\Program Files\\Lumaveil\\lumaveil.exe", L"\"C:\\Program Files\\Lumaveil\\lumaveil.exe\""},
        {L"GpuPreference=2;", L"GpuPreference=2;"},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\folder with blank\\", L"\"C:\\folder with blank\\\\\""},
        {L"a\\\\b", L"a\\\\b"},  // backslashes before no quote stay as they are
        {L"tab\there", L"\"tab\there\""},
    };
    for (const Case& c : cases) EXPECT_EQ(win::quoted_argument(c.arg), c.quoted) << *win::narrow(c.arg);
}

// The child splits its command line with its own C runtime, as reg.exe does.
// wine without a display shows no console window for any flags; Windows shows one without CREATE_NO_WINDOW.
TEST(WindowsArguments, AChildReceivesEveryArgumentWholeWithoutAConsoleWindow) {
    const std::vector<std::string> args = {
        "add", "", "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.1\\msedgewebview2.exe",
        "say \"hi\"", "C:\\folder with blank\\", "\\\\server\\share\\", "a\\\\\"b", "Мастер и Маргарита.exe",
        "tab\there", "GpuPreference=2;",
    };
    const win::ProcessResult r = win::run_process(beside_tests(LV_PROBE_CHILD), args, CREATE_NO_WINDOW, true);
    ASSERT_EQ(r.start_error, 0u) << os_error_text(static_cast<int>(r.start_error));
    EXPECT_EQ(r.exit_code, 40u + args.size());
    std::vector<std::string> expected = {"console window: none"};
    for (const auto& a : args) expected.push_back("arg " + a);
    EXPECT_EQ(lines_of(r.output), expected);
}

TEST(WindowsArguments, AProgramThatIsNowhereIsReportedAndTheRegistrationGoesOn) {
    const win::ProcessResult r = win::run_process("lumaveil-no-such-tool", {"x"}, CREATE_NO_WINDOW, true);
    EXPECT_EQ(r.start_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    win::WindowsProcessRunner runner;
    EXPECT_NO_THROW(runner.run_and_wait("lumaveil-no-such-tool", {"x"}, true));
}

TEST(WindowsRegistry, TheRegistryToolAddsOneValuePerExecutableAndAnswersLikeWindows) {
    const std::vector<std::string> candidates = {
        "C:\\Program Files\\Lumaveil\\lumaveil.exe",
        "C:\\Users\\Читатель\\Программы\\Lumaveil\\lumaveil.exe",
    };
    for (const auto& c : candidates) forget_gpu_value(c);
    const DWORD before = gpu_value_count();
    win::WindowsProcessRunner runner;
    for (int start = 0; start < 2; ++start) {  // a second start writes the same values again
        register_candidates(candidates, runner);
        for (const auto& c : candidates) EXPECT_EQ(gpu_value(c), "GpuPreference=2;") << c;
        EXPECT_EQ(gpu_value_count(), before + candidates.size());
    }

    // The tool's own answer, read from its exit code and its output.
    const win::ProcessResult found = win::run_process(
        "reg", {"query", std::string(kGpuPreferenceKey), "/v", candidates[1]}, CREATE_NO_WINDOW, true);
    ASSERT_EQ(found.start_error, 0u);
    EXPECT_EQ(found.exit_code, 0u) << found.output;
    EXPECT_NE(found.output.find("REG_SZ"), std::string::npos) << found.output;
    EXPECT_NE(found.output.find("GpuPreference=2;"), std::string::npos) << found.output;
    for (const auto& c : candidates) forget_gpu_value(c);
    const win::ProcessResult gone = win::run_process(
        "reg", {"query", std::string(kGpuPreferenceKey), "/v", candidates[1]}, CREATE_NO_WINDOW, true);
    EXPECT_EQ(gone.exit_code, 1u) << gone.output;
}

// The whole start-up step: the host itself and the one runtime folder that
// holds the executable, found on the real disk.
TEST(WindowsRegistry, StartUpRegistersTheHostAndEveryInstalledRuntime) {
    const std::string root(kWebViewRuntimeRoots[1]);
    std::string folder;
    for (const char* part : {"\\Microsoft", "\\EdgeWebView", "\\Application"}) {
        folder = (folder.empty() ? std::string("C:\\Program Files") : folder) + part;
        make_folder(folder);
    }
    ASSERT_EQ(folder, root);
    ASSERT_TRUE(make_folder(root + "\\120.0.1") || ::GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(make_folder(root + "\\Temp") || ::GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string runtime = root + "\\120.0.1\\msedgewebview2.exe";
    put_file(runtime, "");
    const std::string self = *win::own_executable();
    forget_gpu_value(self);
    forget_gpu_value(runtime);
    const DWORD before = gpu_value_count();

    win::register_gpu_preference();
    EXPECT_EQ(gpu_value(self), "GpuPreference=2;") << self;
    EXPECT_EQ(gpu_value(runtime), "GpuPreference=2;");
    EXPECT_EQ(gpu_value_count(), before + 2);  // nothing for the folder without the executable
    forget_gpu_value(self);
    forget_gpu_value(runtime);
    ::DeleteFileW(long_form(runtime).c_str());
}

}  // namespace
}  // namespace lv::test
