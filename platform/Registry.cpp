#include "platform/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/StringList.h"

namespace Corvantis {

namespace {

/// The user's configuration folder, or empty when there is none to be found.
std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    return {};
}

/// The lines of the file; none when it exists but cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& fileName) {
    std::error_code error;
    if (!std::filesystem::exists(fileName, error)) {
        return std::vector<std::string>{};
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return lines;
}

/// Splits a line "name"=data into its unquoted name and its data; none for any other line.
std::optional<std::pair<std::string, std::string>> SplitValueLine(std::string_view line) {
    if (line.empty() || line.front() != '"') {
        return std::nullopt;
    }
    std::string name;
    std::size_t i = 1;
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        name += line[i];
    }
    if (i + 1 >= line.size() || line[i + 1] != '=') {
        return std::nullopt;
    }
    return std::make_pair(name, std::string(line.substr(i + 2)));
}

std::string QuoteName(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

/// The value of data "dword:xxxxxxxx" (eight hexadecimal digits at most); none for any other form.
std::optional<std::uint32_t> ParseDword(std::string_view data) {
    constexpr std::string_view kPrefix = "dword:";
    if (data.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    const std::string_view digits = data.substr(kPrefix.size());
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

/// Writes `text` to a temporary file beside `fileName`, syncs it and renames it over the file.
bool ReplaceFile(const std::string& fileName, const std::string& text) {
    std::string temp = fileName + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            done += static_cast<std::size_t>(n);
        }
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
    }
    return ok;
}

} // namespace

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    CloseKey();
    constexpr std::string_view kSoftware = "\\Software\\";
    if (key.substr(0, kSoftware.size()) != kSoftware) {
        return false;
    }
    const std::string_view rest = key.substr(kSoftware.size());
    const auto slash = rest.find('\\');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size() ||
        rest.find('\\', slash + 1) != std::string_view::npos) {
        return false;
    }
    const std::string vendor(rest.substr(0, slash));
    const std::string product(rest.substr(slash + 1));
    if (vendor == "." || vendor == ".." || product == "." || product == ".." ||
        vendor.find('/') != std::string::npos || product.find('/') != std::string::npos) {
        return false;
    }
    const std::string home = ConfigHome();
    if (home.empty()) {
        return false;
    }
    const std::string folder = home + "/" + vendor;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        if (!canCreate) {
            return false;
        }
        std::filesystem::create_directories(folder, error);
        if (error) {
            return false;
        }
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    const std::string fileName = folder + "/" + product + ".reg";
    if (!ReadLines(fileName)) {
        return false;
    }
    FFileName = fileName;
    return true;
}

void TRegistry::CloseKey() { FFileName.clear(); }

std::optional<bool> TRegistry::ReadBool(std::string_view name) const {
    if (FFileName.empty()) {
        return std::nullopt;
    }
    const auto lines = ReadLines(FFileName);
    if (!lines) {
        return std::nullopt;
    }
    for (const auto& line : *lines) {
        const auto value = SplitValueLine(line);
        if (value && SameText(value->first, name)) {
            const auto number = ParseDword(value->second);
            if (!number) {
                return std::nullopt;
            }
            return *number != 0;
        }
    }
    return std::nullopt;
}

void TRegistry::WriteBool(std::string_view name, bool value) {
    const std::string failure = "Failed to set data for '" + std::string(name) + "'";
    if (FFileName.empty()) {
        throw ERegistryError(failure);
    }
    auto lines = ReadLines(FFileName);
    if (!lines) {
        throw ERegistryError(failure);
    }
    const std::string newLine = QuoteName(name) + (value ? "=dword:00000001" : "=dword:00000000");
    bool replaced = false;
    for (auto& line : *lines) {
        const auto existing = SplitValueLine(line);
        if (existing && SameText(existing->first, name)) {
            line = newLine;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        lines->push_back(newLine);
    }
    std::ostringstream text;
    for (const auto& line : *lines) {
        text << line << '\n';
    }
    if (!ReplaceFile(FFileName, text.str())) {
        throw ERegistryError(failure);
    }
}

} // namespace Corvantis
