/*
 * Maps a key "\Software\<Vendor>\<Product>" onto the file <Product>.reg inside a <Vendor> folder
 * under the user's configuration folder, and reads and writes Boolean values as lines of that
 * file. OpenKey checks the key's form, finds or makes the folder, and checks that the file can be
 * read before it remembers the path. ReadBool and WriteBool each read the whole file again on
 * every call, so none of its content is held between calls. The remembered file name is the only
 * state; CloseKey clears it, and so does the start of each OpenKey.
 */
#include "platform/Registry.h"

#include "platform/FileSystem.h"
#include "platform/StringList.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace Corvantis {

namespace {

/// The user's configuration folder, or empty when there is none to be found.
std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is taken; a relative or empty XDG_CONFIG_HOME falls through to HOME.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    return {};
}

/// The lines of the file (none for a missing file); none when it exists but cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& fileName) {
    TReadFailure failure;
    const std::optional<std::string> text = ReadWholeFile(fileName, 0, &failure);
    if (!text) {
        // A missing file counts as an empty key, so a new key opens with no values; any other read
        // failure gives none.
        return failure.Missing ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                               : std::nullopt;
    }
    TStringList lines;
    lines.SetText(*text);
    return std::vector<std::string>(lines.begin(), lines.end());
}

/// Splits a line "name"=data into its unquoted name and its data; none for any other line.
std::optional<std::pair<std::string, std::string>> SplitValueLine(std::string_view line) {
    if (line.empty() || line.front() != '"') {
        return std::nullopt;
    }
    std::string name;
    std::size_t i = 1;
    // A backslash takes the next character as it is, so "a\"b" gives the name a"b; the loop stops
    // at the first unescaped quote and leaves i on it, or at the end when there is none.
    for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        name += line[i];
    }
    // The closing quote must be followed directly by '='; "x"=dword:1 gives the name x and the
    // data dword:1, while a line "x" with nothing after it gives none.
    if (i + 1 >= line.size() || line[i + 1] != '=') {
        return std::nullopt;
    }
    return std::make_pair(name, std::string(line.substr(i + 2)));
}

// Escapes the way SplitValueLine unescapes: a quote or a backslash gets a backslash before it, so
// splitting QuoteName(n) + "=..." gives n back.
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
    // Eight digits at most keeps value * 16 + digit within 32 bits; "dword:0000002a" gives 42.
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

} // namespace

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
    // Closing first means a failed open leaves no key open.
    CloseKey();
    constexpr std::string_view kSoftware = "\\Software\\";
    if (key.substr(0, kSoftware.size()) != kSoftware) {
        return false;
    }
    const std::string_view rest = key.substr(kSoftware.size());
    const auto slash = rest.find('\\');
    // The rest must be two non-empty parts with exactly one backslash between them: "Acme\Tool"
    // passes, while "Acme\", "\Tool" and "Acme\Tool\X" do not.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size() ||
        rest.find('\\', slash + 1) != std::string_view::npos) {
        return false;
    }
    const std::string vendor(rest.substr(0, slash));
    const std::string product(rest.substr(slash + 1));
    // Refusing "." and ".." and any '/' keeps each part a single path element below the
    // configuration folder.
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
        // Only the vendor folder gets owner-only permissions; parents made along the way keep
        // their default mode, and an existing folder is left as it is.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    const std::string fileName = folder + "/" + product + ".reg";
    // The file is read here only to show that it can be; a missing file passes.
    if (!ReadLines(fileName)) {
        return false;
    }
    FFileName = fileName;
    return true;
}

void TRegistry::CloseKey() {
    FFileName.clear();
}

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
        // The first line with a matching name decides: when its data is not a dword (a "text"
        // value, say), the result is none even if a later line of that name holds a dword.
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
    // Always eight digits, so ParseDword reads it back as 0 or 1.
    const std::string newLine = QuoteName(name) + (value ? "=dword:00000001" : "=dword:00000000");
    bool replaced = false;
    for (auto& line : *lines) {
        const auto existing = SplitValueLine(line);
        if (existing && SameText(existing->first, name)) {
            // Only the first matching line is replaced and later duplicates stay; ReadBool also
            // stops at the first match, so it sees the new value.
            line = newLine;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        lines->push_back(newLine);
    }
    // Every line is written back with a newline after it, including the lines left untouched.
    std::string text;
    for (const auto& line : *lines) {
        text += line;
        text += '\n';
    }
    if (!ReplaceFileAtomically(FFileName, text)) {
        throw ERegistryError(failure);
    }
}

} // namespace Corvantis
