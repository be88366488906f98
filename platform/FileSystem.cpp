#include "platform/FileSystem.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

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
