// Live recordings on disk are not kept on Windows yet: every command that
// would touch the spool answers so, and the page records to memory alone.
#include "core/spool.h"

namespace lv {
namespace {

constexpr std::string_view kNoSpoolHere = "запись на диск в этой системе пока не поддерживается";

Answer unsupported() { return Answer::fail(std::string(kNoSpoolHere)); }

}  // namespace

Spool::Spool(Folders& folders, Clock clock) : folders_(folders), clock_(std::move(clock)) {}

Answer Spool::begin(std::string_view) { return unsupported(); }

Answer Spool::append(std::string_view, const Payload&, bool& flush_due) {
    flush_due = false;
    return unsupported();
}

Answer Spool::flush() { return unsupported(); }

Answer Spool::close() { return Answer::json(nullptr); }  // none is ever open

Answer Spool::list() { return unsupported(); }

Answer Spool::read(std::string_view, std::uint64_t, std::uint64_t) { return unsupported(); }

Answer Spool::copy(BookWriter&, std::string_view, std::string_view, std::uint64_t, std::uint64_t) {
    return unsupported();
}

Answer Spool::remove(std::string_view) { return unsupported(); }

int Spool::flushes() const { return 0; }

}  // namespace lv
