// Renders are not kept for continuing on Windows yet: the Windows folders
// name no state folder, so the page is told there is nowhere to keep one,
// and what would keep or continue one answers so.
#include "core/kept_render.h"

#include <cerrno>

#include "core/book_writer.h"

namespace lv {
namespace {

constexpr std::string_view kNoKeepingHere = "продолжение рендера в этой системе пока не поддерживается";

}  // namespace

std::optional<std::string> digest_range(int, std::uint64_t, std::uint64_t) { return std::nullopt; }

bool is_kept_id(std::string_view) { return false; }

std::optional<std::string> kept_id_of(const std::string&) { return std::nullopt; }

std::string kept_state_path(const std::string&, const std::string&) { return {}; }
std::string kept_temp_path(const std::string&, const std::string&) { return {}; }

int write_kept(const std::string&, const std::string&, const std::string&, const KeptState&) { return ENOSYS; }

void forget_kept(const std::string&, const std::string&, const std::string&) {}

std::vector<KeptRender> list_kept(const std::string&) { return {}; }

std::optional<KeptRender> find_kept(const std::string&, const std::string&) { return std::nullopt; }

void drop_kept(const std::string&, const KeptRender&) {}

UniqueFd open_kept(const KeptRender&, std::string& problem) {
    problem = std::string(kNoKeepingHere);
    return UniqueFd();
}

Answer BookWriter::keep(const std::string&, const std::vector<std::string>&, const std::string&) {
    return Answer::fail(std::string(kNoKeepingHere));
}

Answer BookWriter::resume(const KeptRender&, const std::string&) { return Answer::fail(std::string(kNoKeepingHere)); }

}  // namespace lv
