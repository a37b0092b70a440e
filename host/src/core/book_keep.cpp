// Keeping a render for continuing and taking a kept one up again: the POSIX
// side (flushing, the new file's identity, its digests). Windows keeps no
// render (win/kept_render.cpp).
#include "core/book_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/book_file.h"
#include "core/os_error.h"

namespace lv {
namespace {

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

Answer BookWriter::keep(const std::string& page, const std::vector<std::string>& books,
                        const std::string& list_dir) {
    std::lock_guard lock(mutex_);
    if (!book_) return Answer::fail(std::string(kNoBookOpen));
    OpenBook& b = *book_;
    if (!b.spoiled.empty()) return Answer::fail(b.spoiled);
    const auto id = kept_id_of(b.temp);
    if (!id) return Answer::fail(os_error_text(EINVAL));
    const int fd = b.file.get();
    struct stat st {};
    // What the state counts must be on the device before the state says so.
    if (::fdatasync(fd) != 0 || ::fstat(fd, &st) != 0) return Answer::fail(last_os_error());
    KeptState s;
    s.target = b.target;
    s.dev = static_cast<std::uint64_t>(st.st_dev);
    s.ino = static_cast<std::uint64_t>(st.st_ino);
    s.length = static_cast<std::uint64_t>(st.st_size);
    const bool first = !b.kept_list;
    // The book is open for writing only; the digests read it anew.
    UniqueFd reader(::open(b.temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!reader) return Answer::fail(last_os_error());
    const auto first_sum = first ? digest_range(reader.get(), 0, s.length) : std::optional<std::string>(b.first_sum);
    s.first_end = first ? s.length : b.first_end;
    s.last_start = first ? 0 : std::min(b.last_end, s.length);
    const auto last_sum = digest_range(reader.get(), s.last_start, s.length);
    if (!first_sum || !last_sum) return Answer::fail(os_error_text(EIO));
    s.first_sum = *first_sum;
    s.last_sum = *last_sum;
    s.books = books;
    s.page = page;
    if (int err = write_kept(list_dir, folder_of(b.temp), *id, s)) return Answer::fail(os_error_text(err));
    b.kept_list = list_dir;
    b.first_end = s.first_end;
    b.first_sum = s.first_sum;
    b.last_end = s.length;
    return Answer::json(s.length);
}

Answer BookWriter::resume(const KeptRender& kept, const std::string& list_dir) {
    std::string problem;
    UniqueFd fd = open_kept(kept, problem);
    if (!fd) return Answer::fail(problem);
    const KeptState& s = *kept.state;
    // Whatever followed the last counted byte was cut off unfinished.
    if (::ftruncate(fd.get(), static_cast<off_t>(s.length)) != 0 || ::lseek(fd.get(), 0, SEEK_END) < 0) {
        return Answer::fail(last_os_error());
    }
    OpenBook fresh;
    fresh.target = s.target;
    fresh.temp = kept_temp_path(kept.folder, kept.id);
    fresh.file = std::move(fd);
    fresh.kept_list = list_dir;
    fresh.first_end = s.first_end;
    fresh.first_sum = s.first_sum;
    fresh.last_end = s.length;
    std::optional<OpenBook> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(book_, std::move(fresh));
    }
    if (previous) discard(*previous);
    return Answer::json(s.target);
}

}  // namespace lv
