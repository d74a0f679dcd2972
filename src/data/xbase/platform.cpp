/*
 * Wraps a POSIX file descriptor for positioned reads and writes, size and modification-time
 * queries, data sync and byte-range locks, and finds files in a directory regardless of letter
 * case. Reads and writes loop over pread and pwrite until the whole count is moved, retrying on
 * EINTR; failures throw Error carrying the path and the system message. Each writeAt and truncate
 * call bumps a process-wide counter that writesInProcess reports. findNoCase keeps one cached
 * listing per absolute directory path behind a mutex and rebuilds it only when a lookup cannot be
 * answered from the cache.
 */
#include "data/xbase/platform.h"

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "data/xbase/xbase.h"

namespace rivazaza::xbase::platform {

namespace {
std::string sysMessage(int err) { return std::strerror(err); }

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// With create, O_EXCL makes the open fail if the file already exists, so an existing file is never
// reused; mode 0666 is further narrowed by the process umask.
File::File(const std::filesystem::path& path, bool writable, bool create) : path_(path) {
    int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (create) flags |= O_CREAT | O_EXCL;
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
        int e = errno;
        throw Error(path, "Não foi possível abrir o arquivo " + path.string() + ": " + sysMessage(e) + ".");
    }
}

// The descriptor held before the move is closed, and the source is left at -1 so its destructor
// closes nothing.
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        o.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Error(path_, "Falha ao consultar o arquivo " + path_.string() + ".");
    return static_cast<std::uint64_t>(st.st_size);
}

File::State File::state() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Error(path_, "Falha ao consultar o arquivo " + path_.string() + ".");
    // Modification time in nanoseconds since the epoch: seconds times 1e9 plus nanoseconds, so 5 s
    // and 20 ns give 5000000020.
    return {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The count returned falls short of n only when end of file is reached, so callers must check it.
std::size_t File::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            throw Error(path_, "Falha de leitura em " + path_.string() + ": " + sysMessage(e) + ".");
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

namespace {
// Relaxed ordering: the value is a tally only and orders no other memory access.
std::atomic<std::uint64_t> writes{0};
}  // namespace

std::uint64_t File::writesInProcess() { return writes.load(std::memory_order_relaxed); }

// The counter is bumped before writing, so a write that then fails still counts.
void File::writeAt(std::uint64_t offset, const void* buf, std::size_t n) {
    writes.fetch_add(1, std::memory_order_relaxed);
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buf);
    while (done < n) {
        ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            throw Error(path_, "Falha de gravação em " + path_.string() + ": " + sysMessage(e) + ".");
        }
        done += static_cast<std::size_t>(r);
    }
}

// A size change counts as a write in the same tally.
void File::truncate(std::uint64_t size) {
    writes.fetch_add(1, std::memory_order_relaxed);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        int e = errno;
        throw Error(path_, "Falha ao ajustar o tamanho de " + path_.string() + ": " + sysMessage(e) + ".");
    }
}

// fdatasync flushes the data plus only the metadata needed to read it back.
void File::sync() {
    if (::fdatasync(fd_) != 0) {
        int e = errno;
        throw Error(path_, "Falha ao gravar em disco " + path_.string() + ": " + sysMessage(e) + ".");
    }
}

// Open-file-description locks belong to this descriptor, not the process, so two File objects in
// one process conflict with each other. F_OFD_SETLK needs l_pid zero. Returns false when another
// holder conflicts, true once the range is held.
bool File::tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive) {
    struct flock fl {};
    fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    // A shared lock needs a descriptor open for reading, an exclusive one a
    // descriptor open for writing; read-only handles only ever ask shared.
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return false;
        int e = errno;
        throw Error(path_, "Falha ao bloquear " + path_.string() + ": " + sysMessage(e) + ".");
    }
    return true;
}

// Failures other than EINTR are ignored, so unlocking never throws.
void File::unlock(std::uint64_t offset, std::uint64_t length) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
}

namespace {

// One listing per directory, kept for the process: the regular files by
// lower-case name. Opening a company's tables looks up a dozen names (and
// their indexes and memos) in the same two directories.
struct Listing {
    std::unordered_map<std::string, std::string> files;  // lower-case name -> name
    struct timespec mtime {};                           // the directory's, when listed
    struct timespec listedAt {};
};

std::mutex listingsMutex;
std::unordered_map<std::string, Listing> listings;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The directory's mtime is taken before reading entries, so a change during the listing leaves a
// newer mtime and makes the listing look stale. Iteration errors end the listing quietly with what
// was gathered.
void list(const std::filesystem::path& d, Listing& l) {
    l.files.clear();
    struct stat st {};
    if (::stat(d.c_str(), &st) == 0) l.mtime = st.st_mtim;
    ::clock_gettime(CLOCK_REALTIME, &l.listedAt);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        std::string n = it->path().filename().string();
        l.files.emplace(lower(n), n);  // the first spelling met wins
    }
}

// A name missing from the listing is really missing unless the directory
// changed after it was listed: its modification time moved, or it changed so
// shortly before the listing that the coarse file-system clock could not tell.
bool mayBeStale(const std::filesystem::path& d, const Listing& l) {
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) return true;
    if (!sameTime(st.st_mtim, l.mtime)) return true;
    // Example: the directory changed at second 100 and was listed during second 101; 101 - 100 = 1
    // < 2, so the listing is stale. A listing made at second 102 or later is trusted.
    return l.listedAt.tv_sec - st.st_mtim.tv_sec < 2;
}

}  // namespace

// An exact-case match is returned without touching the cache. An empty path means no match was
// found.
std::filesystem::path findNoCase(const std::filesystem::path& dir, const std::string& name) {
    std::error_code ec;
    auto exact = dir / name;
    if (std::filesystem::is_regular_file(exact, ec)) return exact;
    const std::string want = lower(name);
    const auto d = dir.empty() ? std::filesystem::path(".") : dir;
    std::lock_guard<std::mutex> guard(listingsMutex);
    auto [it, novo] = listings.try_emplace(d.is_absolute() ? d.string() : std::filesystem::absolute(d, ec).string());
    Listing& l = it->second;
    // A file renamed or removed since the listing is not returned.
    auto lookup = [&]() -> std::filesystem::path {
        auto f = l.files.find(want);
        if (f == l.files.end() || !std::filesystem::is_regular_file(dir / f->second, ec)) return {};
        return dir / f->second;
    };
    // A hit in an existing listing returns at once. A miss returns empty only if the name is
    // absent and the listing is fresh. A listed file that has vanished, or a possibly stale
    // listing, forces a relist.
    if (!novo) {
        if (auto p = lookup(); !p.empty()) return p;
        if (!l.files.count(want) && !mayBeStale(d, l)) return {};
    }
    // Rebuilding happens under the mutex, so concurrent lookups never see a half-built listing.
    list(d, l);
    return lookup();
}

}  // namespace rivazaza::xbase::platform
