/*
 * Keeps live recordings on disk. begin makes a fresh folder under the application's data folder
 * with video, items and meta files. append writes raw bodies into the open recording and signals
 * when a flush is due. flush, close, list, read, copy and remove then act on the open recording or
 * on recordings by id. One mutex guards the open recording, the last flush time and the flush
 * count. The exclusive flock held on an open recording's video is what list uses to skip
 * recordings that another running instance is still writing.
 */
#include "core/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <random>
#include <vector>

#include "core/file_io.h"
#include "core/file_range.h"
#include "core/os_error.h"

namespace lv {
namespace {

constexpr const char* kVideo = "video";
constexpr const char* kItems = "items";
constexpr const char* kMeta = "meta.json";
// A description longer than this is not one the page wrote.
constexpr std::size_t kMetaLimit = 1 << 20;

// "rec-20261216-155800-123-3fa2c1": when it was made (UTC, to the
// millisecond), so that the names sort in that order, and a random tail for
// two made at once.
std::string new_id() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    // strftime writes 15 characters ("20261216-155800"), and snprintf appends "-" and three
    // millisecond digits after them, well inside the 40 bytes.
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    // tv_nsec / 1000000 is 0 to 999, and %03ld pads it, so 7 becomes "007" and the names still
    // sort by time.
    std::snprintf(stamp + n, sizeof stamp - n, "-%03ld", now.tv_nsec / 1000000);
    std::random_device device;
    std::uint32_t bits = device();
    static constexpr char digits[] = "0123456789abcdef";
    std::string tail;
    // Six hex digits from the low 24 bits of the random value, lowest nibble first.
    for (int i = 0; i < 6; ++i, bits >>= 4) tail += digits[bits & 0xF];
    return std::string(kSpoolIdPrefix) + stamp + "-" + tail;
}

// Returns 0 or an errno. `at` stops at each "/" and at the end, so "/home/u/spool" tries "/home",
// then "/home/u", then the whole path. Starting at 1 skips the empty prefix before a leading
// slash.
int make_folders(const std::string& path) {
    // Each level in turn; one that exists already is fine.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string level = path.substr(0, at);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    // EEXIST does not tell a folder from a file, so the last stat checks that the end really is a
    // folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int sync_folder(const std::string& path) {
    // Syncing the folder itself makes its new entries durable, not only the data of its files.
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return errno;
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}

UniqueFd create_file(const std::string& path) {
    // O_EXCL fails when the name is already taken, O_NOFOLLOW refuses a symbolic link as the last
    // component, and O_APPEND sends every write to the end.
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::uint64_t size_of(int fd) {
    struct stat st {};
    // A failed fstat counts as size 0.
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The whole of a small file, or the errno of the failure.
int read_small(const std::string& path, std::string& out) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file) return errno;
    const std::uint64_t size = size_of(file.get());
    if (size > kMetaLimit) return EFBIG;
    out.assign(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    if (int err = pread_full(file.get(), reinterpret_cast<std::uint8_t*>(out.data()), out.size(), 0, got)) return err;
    // Trimmed to the bytes actually read.
    out.resize(got);
    return 0;
}

// Only "video" and "items" map to a file; any other part, "meta.json" included, gives null.
const char* part_file(std::string_view part) {
    if (part == "video") return kVideo;
    if (part == "items") return kItems;
    return nullptr;
}

}  // namespace

Spool::Spool(Folders& folders, Clock clock) : folders_(folders), clock_(std::move(clock)) {}

std::optional<std::string> Spool::folder(bool create, std::string& error) const {
    const auto data = folders_.app_data();
    // An empty data path is treated like an unknown one.
    if (!data || data->empty()) {
        error = kNoSpoolFolder;
        return std::nullopt;
    }
    std::string path = *data + "/spool";
    if (create) {
        if (int err = make_folders(path)) {
            error = os_error_text(err);
            return std::nullopt;
        }
    }
    return path;
}

std::optional<std::string> Spool::existing(std::string_view id, std::string& error) const {
    auto base = folder(false, error);
    if (!base) return std::nullopt;
    const std::string path = *base + "/" + std::string(id);
    struct stat st {};
    // The id's form is checked first, so lstat only sees names without "/" or "."; lstat also
    // refuses a symbolic link named like an id.
    if (!is_spool_id(id) || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = std::string(kNoSuchSpool) + std::string(id);
        return std::nullopt;
    }
    return path;
}

void Spool::close_open() {
    if (!open_) return;
    ::fdatasync(open_->video.get());
    ::fdatasync(open_->items.get());
    open_.reset();  // closing the video lets go of its lock
}

Answer Spool::begin(std::string_view meta) {
    std::string error;
    auto base = folder(true, error);
    if (!base) return Answer::fail(error);
    std::lock_guard lock(mutex_);
    close_open();
    std::string id, path;
    // Ids differ by millisecond and 24 random bits. On EEXIST a new id is drawn, for 101 tries in
    // all; any other error ends it at once.
    for (int attempt = 0;; ++attempt) {
        id = new_id();
        path = *base + "/" + id;
        if (::mkdir(path.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 100) return Answer::fail(last_os_error());
    }
    // Any failure from here leaves nothing behind: a folder without its
    // files would be reported as unreadable at every start.
    auto undo = [&](int err) {
        for (const char* name : {kMeta, kVideo, kItems}) ::unlink((path + "/" + name).c_str());
        ::rmdir(path.c_str());
        return Answer::fail(os_error_text(err));
    };
    // The video is created first and flocked at once, so another instance's list skips this
    // recording from the moment it has a video.
    Open made{id, create_file(path + "/" + kVideo), {}};
    if (!made.video) return undo(errno);
    if (::flock(made.video.get(), LOCK_EX | LOCK_NB) != 0) return undo(errno);
    made.items = create_file(path + "/" + kItems);
    if (!made.items) return undo(errno);
    {
        UniqueFd file = create_file(path + "/" + kMeta);
        if (!file) return undo(errno);
        if (int err = write_all(file.get(), reinterpret_cast<const std::uint8_t*>(meta.data()), meta.size())) {
            return undo(err);
        }
        if (::fsync(file.get()) != 0) return undo(errno);
    }
    // The recording's folder, then the spool folder, are synced, so the three entries and the
    // folder's own entry outlast a power loss.
    if (int err = sync_folder(path)) return undo(err);
    if (int err = sync_folder(*base)) return undo(err);
    // open_ is set only once every step has succeeded, and the flush timer starts from here.
    open_ = std::move(made);
    last_flush_ = clock_();
    return Answer::json(id);
}

Answer Spool::append(std::string_view part, const Payload& payload, bool& flush_due) {
    flush_due = false;
    std::lock_guard lock(mutex_);
    if (!open_) return Answer::fail(std::string(kNoSpoolOpen));
    if (payload.kind != Payload::Kind::Raw) return Answer::fail(std::string(kExpectedBytes));
    // Any part other than "items" writes the video.
    const int fd = part == "items" ? open_->items.get() : open_->video.get();
    if (int err = write_all(fd, payload.body.data(), payload.body.size())) return Answer::fail(os_error_text(err));
    const auto now = clock_();
    // Example with kSpoolFlushEvery at 3 s: appends at 0, 1, 2.5 and 3.2 s after begin; only the
    // one at 3.2 sets flush_due, and the next interval counts from 3.2.
    if (now - last_flush_ >= kSpoolFlushEvery) {
        last_flush_ = now;
        flush_due = true;
    }
    return Answer::json(nullptr);
}

Answer Spool::flush() {
    // Copies of the descriptors, so the flush runs without the lock and a
    // close meanwhile does not pull a descriptor from under it.
    UniqueFd video, items;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return Answer::json(nullptr);
        // The duplicates refer to the same open files, so fdatasync on them syncs the recording's
        // data.
        video = UniqueFd(::fcntl(open_->video.get(), F_DUPFD_CLOEXEC, 0));
        items = UniqueFd(::fcntl(open_->items.get(), F_DUPFD_CLOEXEC, 0));
        // Counted when a flush starts, even if its sync then fails.
        ++flushes_;
    }
    for (const UniqueFd* fd : {&video, &items}) {
        if (!*fd || ::fdatasync(fd->get()) != 0) return Answer::fail(last_os_error());
    }
    return Answer::json(nullptr);
}

Answer Spool::close() {
    std::lock_guard lock(mutex_);
    close_open();
    return Answer::json(nullptr);
}

Answer Spool::list() {
    std::string error;
    auto base = folder(false, error);
    // Without a known data folder the list is empty rather than an error.
    if (!base) return Answer::json(nlohmann::json::array());
    {
        std::lock_guard lock(mutex_);
        close_open();
    }
    std::vector<std::string> ids;
    if (DIR* dir = ::opendir(base->c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (is_spool_id(entry->d_name)) ids.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir's order is arbitrary; the ids share a prefix and a zero-padded time stamp, so
    // sorting them puts the recordings in the order they were made.
    std::sort(ids.begin(), ids.end());
    nlohmann::json out = nlohmann::json::array();
    for (const std::string& id : ids) {
        const std::string path = *base + "/" + id;
        struct stat st {};
        // Symbolic links and anything that is not a folder are skipped.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        nlohmann::json entry = {{"id", id}, {"path", path}};
        UniqueFd video(::open((path + "/" + kVideo).c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        // A recording whose video cannot be opened is still listed, with the error text, so the
        // page can still remove it.
        if (!video) {
            entry["error"] = last_os_error();
            out.push_back(entry);
            continue;
        }
        // Another running instance is still writing it.
        if (::flock(video.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        std::string meta;
        if (int err = read_small(path + "/" + kMeta, meta)) {
            entry["error"] = os_error_text(err);
            out.push_back(entry);
            continue;
        }
        struct stat items {};
        entry["size"] = size_of(video.get());
        // Items count as 0 bytes when their file cannot be stat'ed.
        entry["items"] = ::stat((path + "/" + kItems).c_str(), &items) == 0 ? items.st_size : 0;
        entry["meta"] = meta;
        out.push_back(entry);
    }
    return Answer::json(out);
}

Answer Spool::read(std::string_view id, std::uint64_t offset, std::uint64_t len) {
    std::string error;
    auto path = existing(id, error);
    if (!path) return Answer::fail(error);
    // Only ids that pass existing reach the file, and the length limit is left to
    // read_own_file_range.
    return read_own_file_range(*path + "/" + kVideo, offset, len);
}

Answer Spool::copy(BookWriter& writer, std::string_view id, std::string_view part, std::uint64_t offset,
                   std::uint64_t len) {
    const char* name = part_file(part);
    if (name == nullptr) return Answer::fail(std::string(kBadSpoolPart) + std::string(part));
    std::string error;
    auto path = existing(id, error);
    if (!path) return Answer::fail(error);
    Answer piece = read_own_file_range(*path + "/" + name, offset, len);
    if (!piece.ok()) return piece;
    // A failed read's answer is returned unchanged; a good piece goes to the open book through
    // writer.chunk.
    return writer.chunk(Payload::raw(std::move(piece.bytes)));
}

Answer Spool::remove(std::string_view id) {
    std::string error;
    auto path = existing(id, error);
    if (!path) return Answer::fail(error);
    {
        std::lock_guard lock(mutex_);
        // Only the open recording with this id is closed; any other stays open.
        if (open_ && open_->id == id) close_open();
    }
    for (const char* name : {kMeta, kVideo, kItems}) {
        // ENOENT is passed over, so a folder that lacks some of its files is still removed; any
        // other failure stops before rmdir.
        if (::unlink((*path + "/" + name).c_str()) != 0 && errno != ENOENT) return Answer::fail(last_os_error());
    }
    // rmdir fails while the folder still holds anything besides the three files.
    if (::rmdir(path->c_str()) != 0) return Answer::fail(last_os_error());
    return Answer::json(nullptr);
}

int Spool::flushes() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

}  // namespace lv
