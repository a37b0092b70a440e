#include "core/gpu_preference.h"

#include <exception>

namespace lv {

std::string DirectoryLister::join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
    return folder + "\\" + name;
}

std::vector<std::string> build_candidates(const std::optional<std::string>& own_exe,
                                          DirectoryLister& lister) {
    std::vector<std::string> candidates;
    if (own_exe) candidates.push_back(*own_exe);
    for (std::string_view root_view : kWebViewRuntimeRoots) {
        const std::string root(root_view);
        const auto entries = lister.list(root);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (!entry) continue;
            // Every entry is tried, whatever its name or kind: version folders
            // have no fixed pattern, and a file simply has no such child.
            const std::string exe = lister.join(lister.join(root, *entry), std::string(kWebViewRuntimeExe));
            if (lister.is_regular_file(exe)) candidates.push_back(exe);
        }
    }
    return candidates;
}

std::vector<std::string> reg_add_arguments(const std::string& exe) {
    return {"add", std::string(kGpuPreferenceKey), "/v", exe, "/t", "REG_SZ", "/d",
            std::string(kGpuPreferenceHighPerformance), "/f"};
}

void register_candidates(const std::vector<std::string>& candidates, ProcessRunner& runner) {
    for (const std::string& exe : candidates) {
        try {
            runner.run_and_wait(std::string(kRegTool), reg_add_arguments(exe), true);
        } catch (const std::exception&) {
            // A missing or failing tool must not stop the start-up.
        }
    }
}

}  // namespace lv
