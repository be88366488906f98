#pragma once
/// A fresh temporary folder for one test, removed with everything in it when the test ends.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Corvantis::Test {

class TSandboxDir {
public:
    TSandboxDir();
    ~TSandboxDir();
    TSandboxDir(const TSandboxDir&) = delete;
    TSandboxDir& operator=(const TSandboxDir&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return FPath; }
    /// Path of `relative` inside the sandbox, as text.
    [[nodiscard]] std::string File(std::string_view relative) const;
    /// Writes `content` to `relative` (folders made as needed) and returns its path.
    std::string Write(std::string_view relative, std::string_view content) const;
    /// The whole content of `relative`.
    [[nodiscard]] std::string Read(std::string_view relative) const;

private:
    std::filesystem::path FPath;
};

/// File contents whose bytes run through every value, NUL included.
inline std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    return bytes;
}

} // namespace Corvantis::Test
