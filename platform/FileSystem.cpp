#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace Corvantis {

namespace {

std::string ErrorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

/// The path the file really lives at: the target of a symbolic link, so that replacing the file
/// keeps the link.
std::string ResolvedTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        if (real) {
            return real.get();
        }
    }
    return path;
}

struct TDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

namespace {

TFileStat FileStatOf(const struct stat& st) {
    TFileStat result;
    result.IsRegular = S_ISREG(st.st_mode);
    result.IsDirectory = S_ISDIR(st.st_mode);
    result.Size = static_cast<std::int64_t>(st.st_size);
    result.ModifiedUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    result.Version.ModifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                         static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    result.Version.ChangedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                                        static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    result.Version.Device = static_cast<std::uint64_t>(st.st_dev);
    result.Version.Inode = static_cast<std::uint64_t>(st.st_ino);
    result.ReadOnly = (st.st_mode & S_IWUSR) == 0;
    return result;
}

} // namespace

std::optional<TFileStat> StatPath(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStatOf(st);
}

struct TFolderReader::TImpl {
    std::unique_ptr<DIR, TDirCloser> Dir;
};

TFolderReader::TFolderReader(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TFolderReader::~TFolderReader() = default;
TFolderReader::TFolderReader(TFolderReader&&) noexcept = default;
TFolderReader& TFolderReader::operator=(TFolderReader&&) noexcept = default;

std::optional<TFolderReader> TFolderReader::Open(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    auto impl = std::make_unique<TImpl>();
    impl->Dir.reset(::opendir(path.c_str()));
    if (!impl->Dir) {
        return std::nullopt;
    }
    return TFolderReader(std::move(impl));
}

bool TFolderReader::Next(std::string& name) {
    if (!FImpl || !FImpl->Dir) {
        return false;
    }
    while (const dirent* item = ::readdir(FImpl->Dir.get())) {
        const std::string_view found = item->d_name;
        if (found != "." && found != "..") {
            name.assign(found);
            return true;
        }
    }
    FImpl->Dir.reset();
    return false;
}

std::optional<TFileStat> TFolderReader::StatEntry(const std::string& name) const {
    struct stat st {};
    // Relative to the open folder: no walk of the whole path per entry.
    if (!FImpl || !FImpl->Dir || ::fstatat(::dirfd(FImpl->Dir.get()), name.c_str(), &st, 0) != 0) {
        return std::nullopt;
    }
    return FileStatOf(st);
}

std::optional<std::vector<TFolderEntry>> ListFolder(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, TDirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        return std::nullopt;
    }
    std::vector<TFolderEntry> entries;
    // Each entry is looked at relative to the open folder: no walk of the whole path per entry.
    const int folder = ::dirfd(dir.get());
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        TFolderEntry entry;
        entry.Name = name;
        struct stat st {};
        // A dangling link is still listed, with the facts of the link itself.
        if (::fstatat(folder, item->d_name, &st, 0) == 0 ||
            ::fstatat(folder, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.IsDirectory = S_ISDIR(st.st_mode);
            entry.Size = static_cast<std::int64_t>(st.st_size);
            entry.ModifiedUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::int64_t expectedSize,
                                         TReadFailure* failure) {
    const auto fail = [failure](bool missing, std::string reason) -> std::optional<std::string> {
        if (failure != nullptr) {
            *failure = {missing, std::move(reason)};
        }
        return std::nullopt;
    };
    if (path.empty()) {
        return fail(true, ErrorText(ENOENT));
    }
    // O_NONBLOCK keeps the open of a FIFO from hanging; only regular files are read.
    const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        const int error = errno;
        return fail(error == ENOENT || error == ENOTDIR, ErrorText(error));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        return fail(false, ErrorText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return fail(false, ErrorText(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(false, "not a regular file");
    }
    try {
        // Read straight into a buffer of the known size; past it (the file grew, or no size was
        // known) through a small piece, which also finds the end without growing the buffer for
        // nothing.
        std::string content(static_cast<std::size_t>(std::max<std::int64_t>(expectedSize, 0)), '\0');
        std::size_t used = 0;
        std::array<char, 65536> piece{};
        for (;;) {
            const bool intoContent = used < content.size();
            char* target = intoContent ? content.data() + used : piece.data();
            const std::size_t room = intoContent ? content.size() - used : piece.size();
            const ssize_t got = ::read(fd.Get(), target, room);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return fail(false, ErrorText(errno));
            }
            if (got == 0) {
                break;
            }
            if (intoContent) {
                used += static_cast<std::size_t>(got);
            } else {
                content.append(piece.data(), static_cast<std::size_t>(got));
                used = content.size();
            }
        }
        content.resize(used);
        return content;
    } catch (const std::exception&) {
        return fail(false, "too large to hold in memory");
    }
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content) {
    if (path.empty()) {
        return false;
    }
    const std::string target = ResolvedTarget(path);
    const auto slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = (folder == "/" ? "" : folder) + "/." + base + ".XXXXXX";

    // mkostemp makes the file with mode 0600, the mode of a new file.
    TFileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        if (::fchmod(fd.Get(), old.st_mode & 07777) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
        // Keeps the owner when an administrator edits another user's file; harmless when it fails.
        [[maybe_unused]] const int ignored = ::fchown(fd.Get(), old.st_uid, old.st_gid);
    }
    const bool written = WriteAllBytes(fd.Get(), content) && ::fsync(fd.Get()) == 0;
    if (!fd.Close() || !written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is synced.
    const TFileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) {
        ::fsync(dir.Get());
    }
    return true;
}

std::int32_t LocalTimeBiasMinutes(std::int64_t unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    // tm_gmtoff is seconds east of UTC; the bias counts minutes west.
    return static_cast<std::int32_t>(-local.tm_gmtoff / 60);
}

double UnixTimeNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace Corvantis
