/*
 * Keeps a render's resume state on disk and checks it again at the next start. write_kept writes
 * the digest-headed JSON state beside the new file, then a list entry naming its folder. find_kept
 * and list_kept read an entry back, try the new file's lock, and mark it busy, damaged, gone,
 * mismatched or usable. open_kept repeats the lock and the check before handing the descriptor to
 * a writer, and drop_kept and forget_kept remove the pieces. A non-blocking flock on the new file
 * marks a live writer, and the new file is unlinked only by a caller that got that lock.
 */
#include "core/kept_render.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/file_io.h"

namespace lv {
namespace {

// Shared by the state, new-file and .new names; kept_id_of strips it back off.
constexpr std::string_view kPrefix = ".lumaveil-";
// is_kept_id enforces this limit before an id goes into any path.
constexpr std::size_t kIdMax = 32;
// A state holds the muxer's index, which grows by one entry a key frame: a
// few hundred kilobytes for a long book. Anything far larger is not ours.
constexpr off_t kStateMax = 64 << 20;

// Sixteen zero-padded lowercase hex digits, so every digest has the fixed width parse_state
// expects on the first line; out holds them plus the NUL.
std::string hex64(std::uint64_t v) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

// 64-bit FNV-1a, starting from its offset basis and multiplying by its prime; add can be called
// repeatedly to hash data in pieces, as digest_range does.
struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void add(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    }
};

std::string digest_text(std::string_view s) {
    Fnv f;
    f.add(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return hex64(f.h);
}

// Flushes the directory itself so that a rename or new entry inside it survives a power cut; a
// folder that cannot be opened is skipped silently.
void sync_dir(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// Writes `text` to `path` through `path` + ".new", flushed before the rename.
int replace_file(const std::string& path, const std::string& text) {
    const std::string part = path + ".new";
    // O_NOFOLLOW refuses a symlink at the .new name; O_TRUNC drops whatever an earlier interrupted
    // attempt left there.
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno;
    if (int err = write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        ::unlink(part.c_str());
        return err;
    }
    // fsync comes before the rename so the final name never points at unflushed contents; reset
    // closes the descriptor and reports a close error too. On any failure the .new file is removed
    // and `path` keeps its previous contents.
    if (::fsync(fd.get()) != 0 || fd.reset() != 0 || ::rename(part.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(part.c_str());
        return err;
    }
    return 0;
}

// Gives the whole file, or nothing when it is missing, a symlink, not a regular file, larger than
// kStateMax, or shorter than fstat said by the time it is read.
std::optional<std::string> read_small(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kStateMax) return std::nullopt;
    std::string out(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    if (pread_full(fd.get(), reinterpret_cast<std::uint8_t*>(out.data()), out.size(), 0, got) != 0 ||
        got != out.size()) {
        return std::nullopt;
    }
    return out;
}

nlohmann::json to_json(const KeptState& s) {
    return {{"target", s.target},       {"dev", s.dev},           {"ino", s.ino},
            {"length", s.length},       {"first_end", s.first_end}, {"first_sum", s.first_sum},
            {"last_start", s.last_start}, {"last_sum", s.last_sum}, {"books", s.books},
            {"page", s.page}};
}

// The file: the digest of the JSON text on the first line, the text after it.
// `intact` tells whether the digest holds; a state that does not is never
// used, only named.
std::optional<KeptState> parse_state(const std::string& file, bool& intact) {
    // The digest line is exactly 16 characters, so the newline must sit at index 16 and the JSON
    // starts at 17; a file shorter than 17 bytes cannot have its newline there and fails.
    const auto nl = file.find('\n');
    intact = false;
    if (nl != 16) return std::nullopt;
    const std::string_view body(file.data() + 17, file.size() - 17);
    // intact is decided before parsing, so a body that parses but does not match its digest still
    // yields a state, which the caller then marks damaged.
    intact = file.compare(0, 16, digest_text(body)) == 0;
    try {
        // A missing key or a wrong type throws from at() or get() and ends in the catch below.
        const auto j = nlohmann::json::parse(body);
        KeptState s;
        s.target = j.at("target").get<std::string>();
        s.dev = j.at("dev").get<std::uint64_t>();
        s.ino = j.at("ino").get<std::uint64_t>();
        s.length = j.at("length").get<std::uint64_t>();
        s.first_end = j.at("first_end").get<std::uint64_t>();
        s.first_sum = j.at("first_sum").get<std::string>();
        s.last_start = j.at("last_start").get<std::uint64_t>();
        s.last_sum = j.at("last_sum").get<std::string>();
        s.books = j.at("books").get<std::vector<std::string>>();
        s.page = j.at("page").get<std::string>();
        // Stretch bounds past the counted length would make matches read beyond what the state
        // vouches for; an empty target is unusable.
        if (s.first_end > s.length || s.last_start > s.length || s.target.empty()) return std::nullopt;
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the open new file `fd` is the one `s` describes, as far as it counts.
bool matches(int fd, const KeptState& s) {
    struct stat st {};
    // dev and ino tie the state to this very file, so another file placed at the same name fails
    // even if its bytes are equal.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_dev) != s.dev || static_cast<std::uint64_t>(st.st_ino) != s.ino) return false;
    // The file may have grown past length since the state was written; only a shorter one fails.
    // digest_range gives nothing on a short read, and nothing compares unequal to a stored digest.
    if (static_cast<std::uint64_t>(st.st_size) < s.length) return false;
    return digest_range(fd, 0, s.first_end) == s.first_sum && digest_range(fd, s.last_start, s.length) == s.last_sum;
}

// Opens the new file and takes its lock; EWOULDBLOCK in `err` when a live
// writer holds it.
UniqueFd open_locked(const std::string& path, int& err) {
    // O_NONBLOCK keeps the open from hanging on something that is not a regular file; LOCK_NB
    // makes a held lock fail with EWOULDBLOCK instead of waiting.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), O_RDWR | kFlags));
    if (!fd) {
        err = errno;
        return {};
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        err = errno;
        return {};
    }
    // The writes go to the end; a blocking descriptor like any other.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // On failure err keeps the open or flock errno, e.g. ENOENT when the new file is gone; only
    // success sets it to 0.
    err = 0;
    return fd;
}

}  // namespace

std::optional<std::string> digest_range(int fd, std::uint64_t from, std::uint64_t to) {
    Fnv f;
    // Reads 1 MiB per pread. A range of 3 MiB + 5 bytes takes four reads: three full ones and one
    // of 5 bytes. An empty range (from >= to) returns the digest of no bytes.
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::uint64_t at = from; at < to;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - at));
        std::size_t got = 0;
        if (pread_full(fd, buf.data(), n, static_cast<off_t>(at), got) != 0 || got != n) return std::nullopt;
        f.add(buf.data(), n);
        at += n;
    }
    return hex64(f.h);
}

// Allows 1 to kIdMax characters, all 0-9 or a-f, so an id can never hold '/' or be '.' or '..';
// this is also how list_kept skips readdir's own entries.
bool is_kept_id(std::string_view id) {
    if (id.empty() || id.size() > kIdMax) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> kept_id_of(const std::string& temp) {
    const auto slash = temp.find_last_of('/');
    const std::string_view name = std::string_view(temp).substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::string_view kSuffix = ".tmp";
    // Example: "/books/.lumaveil-ab12.tmp" gives "ab12". The prefix and suffix cannot overlap, so
    // a name passing both checks is at least their combined length and the length below never
    // underflows.
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    const std::string id(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    if (!is_kept_id(id)) return std::nullopt;
    return id;
}

std::string kept_state_path(const std::string& folder, const std::string& id) {
    return folder + "/" + std::string(kPrefix) + id + ".resume";
}

std::string kept_temp_path(const std::string& folder, const std::string& id) {
    return folder + "/" + std::string(kPrefix) + id + ".tmp";
}

// The state goes first and its folder is synced before the list entry is touched, so a new entry
// is written only after its state is on disk.
int write_kept(const std::string& list_dir, const std::string& folder, const std::string& id,
               const KeptState& state) {
    // Laid out as the digest line, a newline, then the JSON, which is how parse_state splits it.
    const std::string body = to_json(state).dump();
    if (int err = replace_file(kept_state_path(folder, id), digest_text(body) + "\n" + body)) return err;
    sync_dir(folder);
    const std::string entry = list_dir + "/" + id;
    // An entry that already names this folder is left as it is, which saves a rewrite and a
    // directory sync on each keep.
    if (read_small(entry) == folder) return 0;
    std::error_code ec;
    std::filesystem::create_directories(list_dir, ec);
    if (ec) return ec.value();
    if (int err = replace_file(entry, folder)) return err;
    sync_dir(list_dir);
    return 0;
}

// Each unlink's failure is ignored, so removing pieces that are already gone does no harm.
void forget_kept(const std::string& list_dir, const std::string& folder, const std::string& id) {
    const std::string state = kept_state_path(folder, id);
    ::unlink(state.c_str());
    ::unlink((state + ".new").c_str());
    ::unlink((list_dir + "/" + id).c_str());
}

std::optional<KeptRender> find_kept(const std::string& list_dir, const std::string& id) {
    if (!is_kept_id(id)) return std::nullopt;
    const auto folder = read_small(list_dir + "/" + id);
    // An empty folder, or one with an embedded NUL, would not give usable paths.
    if (!folder || folder->empty() || folder->find('\0') != std::string::npos) return std::nullopt;
    KeptRender out{id, *folder, std::nullopt, {}};
    const std::string temp = kept_temp_path(out.folder, id);
    const auto file = read_small(kept_state_path(out.folder, id));
    int err = 0;
    // The lock is tried before any cleanup, so a live writer's files are never removed.
    UniqueFd fd = open_locked(temp, err);
    if (err == EWOULDBLOCK) {
        out.problem = kKeptBusy;
        return out;
    }
    if (!file) {
        // Nothing to continue from: what is left of it goes.
        if (fd) ::unlink(temp.c_str());
        forget_kept(list_dir, out.folder, id);
        return std::nullopt;
    }
    bool intact = false;
    out.state = parse_state(*file, intact);
    // Problems are ranked: a damaged state hides whether the new file is there, and a new file
    // that will not open (any error other than EWOULDBLOCK) is reported before any content is
    // compared.
    if (!out.state || !intact) out.problem = kKeptDamaged;
    else if (!fd) out.problem = kKeptGone;
    else if (!matches(fd.get(), *out.state)) out.problem = kKeptMismatch;
    // The lock taken here ends when fd closes on return; open_kept takes it again.
    return out;
}

std::vector<KeptRender> list_kept(const std::string& list_dir) {
    std::vector<std::string> ids;
    if (DIR* dir = ::opendir(list_dir.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (is_kept_id(e->d_name)) ids.emplace_back(e->d_name);
        }
        ::closedir(dir);
    }
    std::vector<KeptRender> out;
    for (const auto& id : ids) {
        auto kept = find_kept(list_dir, id);
        // Entries whose state file was gone were removed by find_kept and return nothing; busy
        // ones belong to a running writer and are left out.
        if (kept && kept->problem != kKeptBusy) out.push_back(std::move(*kept));
    }
    return out;
}

void drop_kept(const std::string& list_dir, const KeptRender& kept) {
    int err = 0;
    const std::string temp = kept_temp_path(kept.folder, kept.id);
    UniqueFd fd = open_locked(temp, err);
    // A live writer keeps everything; otherwise the new file is unlinked while this call holds its
    // lock.
    if (err == EWOULDBLOCK) return;
    if (fd) ::unlink(temp.c_str());
    forget_kept(list_dir, kept.folder, kept.id);
}

UniqueFd open_kept(const KeptRender& kept, std::string& problem) {
    // A render that find_kept flagged, or one without a readable state, is refused with its
    // recorded reason, or as damaged when none was recorded.
    if (!kept.problem.empty() || !kept.state) {
        problem = kept.problem.empty() ? std::string(kKeptDamaged) : kept.problem;
        return {};
    }
    int err = 0;
    // Everything is checked again because the new file may have changed or been locked since
    // find_kept ran; the returned descriptor keeps the lock for its writer.
    UniqueFd fd = open_locked(kept_temp_path(kept.folder, kept.id), err);
    if (!fd) {
        problem = err == EWOULDBLOCK ? kKeptBusy : kKeptGone;
        return {};
    }
    if (!matches(fd.get(), *kept.state)) {
        problem = kKeptMismatch;
        return {};
    }
    return fd;
}

}  // namespace lv
