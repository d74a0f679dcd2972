#pragma once
// The operating-system layer of the engine: files found without regard to
// case, positioned reads and writes, flushes and byte-range locks. A port to
// another system replaces this file's implementation alone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace rivazaza::xbase::platform {

// An open file. Locks are open-file-description locks: they belong to this
// descriptor, so closing another descriptor of the same file keeps them.
class File {
public:
    File() = default;
    File(const std::filesystem::path& path, bool writable, bool create = false);
    File(File&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const;
    // Size and last modification time (nanoseconds), from one fstat.
    struct State {
        std::uint64_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const State&) const = default;
    };
    State state() const;
    // Reads up to n bytes at offset; returns the count read (short at EOF).
    std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const;
    void writeAt(std::uint64_t offset, const void* buf, std::size_t n);
    void truncate(std::uint64_t size);
    // Counts the writes and truncations of every file this process made
    // (only compared for change).
    static std::uint64_t writesInProcess();
    void sync();
    // Non-blocking byte-range lock; false when another holder conflicts.
    bool tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive);
    void unlock(std::uint64_t offset, std::uint64_t length);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// `dir/name` with any casing of the name; nullopt-like empty path when absent.
std::filesystem::path findNoCase(const std::filesystem::path& dir, const std::string& name);

}  // namespace rivazaza::xbase::platform
