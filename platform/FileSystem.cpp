#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>

namespace Corvantis {

std::optional<TFileStat> StatPath(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    TFileStat result;
    result.IsRegular = S_ISREG(st.st_mode);
    result.IsDirectory = S_ISDIR(st.st_mode);
    result.Size = static_cast<std::int64_t>(st.st_size);
    result.ModifiedUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return result;
}

std::optional<std::vector<TFolderEntry>> ListFolder(const std::string& path) {
    DIR* dir = path.empty() ? nullptr : ::opendir(path.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    std::vector<TFolderEntry> entries;
    const std::string prefix = path.back() == '/' ? path : path + "/";
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        TFolderEntry entry;
        entry.Name = name;
        struct stat st {};
        // A dangling link is still listed, with the facts of the link itself.
        if (::stat((prefix + name).c_str(), &st) == 0 || ::lstat((prefix + name).c_str(), &st) == 0) {
            entry.IsDirectory = S_ISDIR(st.st_mode);
            entry.Size = static_cast<std::int64_t>(st.st_size);
            entry.ModifiedUnix = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::int64_t expectedSize) {
    if (path.empty()) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open of a FIFO from hanging; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> result;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            // Read straight into a buffer of the known size; past it (the file grew) through a
            // small piece, which also finds the end without growing the buffer for nothing.
            std::string content(static_cast<std::size_t>(std::max<std::int64_t>(expectedSize, 0)), '\0');
            std::size_t used = 0;
            std::array<char, 65536> piece{};
            bool failed = false;
            for (;;) {
                const bool intoContent = used < content.size();
                char* target = intoContent ? content.data() + used : piece.data();
                const std::size_t room = intoContent ? content.size() - used : piece.size();
                const ssize_t got = ::read(fd, target, room);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    failed = got < 0;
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
            if (!failed) {
                result = std::move(content);
            }
        } catch (const std::exception&) {
            // Too large to hold: the caller treats it as unreadable.
        }
    }
    ::close(fd);
    return result;
}

std::int32_t LocalTimeBiasMinutes(std::int64_t unixSeconds) {
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    // tm_gmtoff is seconds east of UTC; the Windows bias counts minutes west.
    return static_cast<std::int32_t>(-local.tm_gmtoff / 60);
}

double UnixTimeNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace Corvantis
