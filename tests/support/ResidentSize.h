#pragma once
/// The memory of the test process as the system counts it, for tests of memory given back.

#include <fstream>
#include <string>
#include <string_view>

namespace Corvantis::Test {

/// False in a sanitizer build, whose allocator keeps freed memory on purpose (to find uses after
/// a free), so the resident size says nothing about what the program gives back.
inline constexpr bool kResidentSizeTellsMemoryGivenBack =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

/// A size line of /proc/self/status in KiB ("VmRSS": resident now, "VmHWM": the peak); -1 when
/// there is none.
inline long long ProcessStatusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoll(line.substr(field.size() + 1));
        }
    }
    return -1;
}

} // namespace Corvantis::Test
