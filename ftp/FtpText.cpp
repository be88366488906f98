/*
 * Text and path helpers of the FTP server, each working only on its arguments: splitting command
 * lines, reading PORT's numbers, writing the passive reply, resolving a path the client names,
 * matching masks, formatting listing lines and escaping log fields. Client paths use "/"
 * throughout: backslashes are replaced first, and Normalise resolves "." and ".." so that no
 * result climbs above "/". A drive or a "//" prefix gets the flag set in place of a path, or is
 * refused with TFtpError.
 */
#include "ftp/FtpText.h"

#include "core/Misc.h"
#include "platform/StringList.h"
#include "platform/Text.h"

#include <array>
#include <cstdio>
#include <vector>

namespace Corvantis {

namespace {

bool IsAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/// The components of `path` split at "/", "." and ".." resolved.
std::string Normalise(std::string_view path) {
    // Example: "/a/./b//../c" gives "/a/c", "/../x" gives "/x" because ".." at the top is dropped,
    // and "" or "/." gives "/". No final "/" is kept.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            continue;
        }
        const std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (const auto part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? std::string("/") : result;
}

std::string AsFolder(std::string path) {
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

bool HasDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':';
}

bool IsUnc(std::string_view path) {
    return path.size() >= 2 && path[0] == '/' && path[1] == '/';
}

} // namespace

std::string FtpString(std::string_view text) {
    return std::string(text.substr(0, kFtpStringMax));
}

TFtpCommandLine SplitCommandLine(std::string_view line) {
    std::string filtered;
    filtered.reserve(line.size());
    // A 255 byte followed by another 255 keeps one of them; followed by any other byte, both are
    // dropped; as the last byte, it is dropped alone.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte != 255) {
            filtered += line[i];
        } else if (i + 1 < line.size()) {
            if (static_cast<unsigned char>(line[i + 1]) == 255) {
                filtered += line[i];
            }
            ++i;
        }
    }
    TFtpCommandLine result;
    // TooLong is judged after the filter, so dropped bytes do not count toward kFtpStringMax.
    result.TooLong = filtered.size() > kFtpStringMax;
    std::size_t at = 0;
    while (at < filtered.size() && IsBlank(filtered[at])) {
        ++at;
    }
    const std::size_t keywordStart = at;
    // The keyword ends at the first character that is not an ASCII letter or digit: "retr  a.txt"
    // gives "RETR" and "a.txt", and "x-y" gives "X" and "-y". Trailing blanks stay in the
    // parameters.
    while (at < filtered.size() && IsAsciiAlnum(filtered[at])) {
        ++at;
    }
    result.Keyword = UpperCase(std::string_view(filtered).substr(keywordStart, at - keywordStart));
    while (at < filtered.size() && IsBlank(filtered[at])) {
        ++at;
    }
    result.Params = filtered.substr(at);
    return result;
}

bool HasControlCharacters(std::string_view text) {
    for (const char c : text) {
        if (c != '\t' && IsControl(c)) {
            return true;
        }
    }
    return false;
}

std::optional<TFtpPortAddress> ParsePortCommand(std::string_view params) {
    std::array<unsigned, 6> numbers{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (at == params.size() || params[at] != ',') {
                return std::nullopt; // fewer than six numbers, or "unexpected char"
            }
            ++at;
        }
        while (at < params.size() && IsBlank(params[at])) {
            ++at;
        }
        const std::size_t digits = at;
        unsigned value = 0;
        while (at < params.size() && params[at] >= '0' && params[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(params[at] - '0');
            // The test runs on each digit, so `value` cannot overflow on a long run of digits.
            if (value > 255) {
                return std::nullopt;
            }
            ++at;
        }
        if (at == digits) {
            return std::nullopt; // a number missing
        }
        numbers[i] = value;
        while (at < params.size() && IsBlank(params[at])) {
            ++at;
        }
    }
    if (at != params.size()) {
        return std::nullopt; // more than six numbers, or something after them
    }
    const int port = static_cast<int>(numbers[4] * 256 + numbers[5]);
    if (port < 1024) {
        return std::nullopt;
    }
    TFtpPortAddress result;
    result.Address = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                     std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
    result.Port = port;
    return result;
}

std::string PassiveModeReply(std::string_view address, int port) {
    std::string bytes(address);
    for (char& c : bytes) {
        if (c == '.') {
            c = ',';
        }
    }
    return "227 Entering Passive Mode (" + bytes + "," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ").";
}

TFtpPath MakeFilePath(std::string_view current, std::string_view name) {
    // With current "/pub/": "..\x" gives "/x", "a/b" gives "/pub/a/b", and "/etc" gives "/etc".
    // `current` has to end in "/", or the name joins its last component.
    const std::string n = ReplaceChar(name, '\\', '/');
    if (IsUnc(n)) {
        return {{}, true};
    }
    // "C:/x" gets the flag, while "C:x" and a bare "C:" are refused.
    if (HasDrive(n)) {
        const std::string drive = UpperCase(n.substr(0, 2));
        if (n.size() > 2 && n[2] == '/') {
            return {{}, true};
        }
        throw TFtpError("No current dir for '" + drive + "'");
    }
    if (!n.empty() && n[0] == '/') {
        return {Normalise(n), false};
    }
    return {Normalise(std::string(current) + n), false};
}

TFtpPath ChangeDirectoryTarget(std::string_view current, std::string_view request) {
    std::string r = ReplaceChar(request, '\\', '/');
    if (r == current) {
        return {std::string(current), false};
    }
    if (IsUnc(r)) {
        throw TFtpError("Cannot accept UNC path");
    }
    const bool drive = HasDrive(r);
    if (drive) {
        r.erase(0, 2);
    }
    // This refuses any colon left after a leading drive, such as "ab:c" or "C:x:y".
    if (r.find(':') != std::string::npos) {
        throw TFtpError("Invalid directory name syntax");
    }
    std::string target;
    if (r == "..") {
        if (drive) {
            return {{}, true};
        }
        // With current "/a/b/", ".." gives "/a/b/.." and then "/a/"; at "/" it stays "/".
        target = std::string(current) + "..";
    } else if (!r.empty() && r[0] != '/') {
        if (drive) {
            throw TFtpError("Cannot accept path not relative to current directory");
        }
        // Any "./" is refused, so "x/../y" and "./y" fail, while "." alone and "x/.." pass.
        if (r.find("./") != std::string::npos) {
            throw TFtpError("Cannot accept relative path using dot notation");
        }
        target = r == "." ? std::string(current) : std::string(current) + r;
    } else {
        if (r.find("./") != std::string::npos) {
            throw TFtpError("Cannot accept relative path using dot notation");
        }
        // An absolute path after a drive, or a bare "C:", gets the flag. An empty request keeps
        // the current folder.
        if (drive) {
            return {{}, true};
        }
        target = r.empty() ? std::string(current) : r;
    }
    return {AsFolder(Normalise(target)), false};
}

std::string RealPathBelow(std::string_view root, std::string_view virtualPath) {
    // Example: root "/srv/u/" and "/pub/x" give "/srv/u/pub/x". No "/" is added, so `root` has to
    // end in one, as NormaliseHome's results do.
    std::string result(root);
    if (!virtualPath.empty() && virtualPath[0] == '/') {
        virtualPath.remove_prefix(1);
    }
    result += virtualPath;
    return result;
}

std::optional<std::string> NormaliseHome(std::string_view home) {
    if (home.empty()) {
        return std::string();
    }
    // Empty gives empty rather than nullopt. A relative home, or one with a control character, is
    // refused, and "/srv//ftp/./u" becomes "/srv/ftp/u/".
    if (home[0] != '/' || HasControlCharacters(home)) {
        return std::nullopt;
    }
    return AsFolder(Normalise(home));
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*" || mask == "*") {
        return true;
    }
    // Iterative glob with one back-track point for the last "*".
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        // The mask's "*" is tested first: a "*" held in the name is an ordinary character that the
        // mask's "*" must be free to run over.
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (starMask != std::string_view::npos) {
            // On a mismatch after a "*", that "*" takes one more name character and matching
            // restarts after it. Example: "a.txt" against "*.t?t" fails 'a' against '.', so the
            // star takes "a", and then ".t", "x" for "?", and "t" match.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

std::string FtpLogField(std::string_view text) {
    std::string spaced = " ";
    spaced += text;
    spaced += ' ';
    // The padding lets a dash standing alone at either end be found: "-", "- a" and "a - b" are
    // escaped, while "a-b" is not.
    if (spaced.find(" - ") == std::string::npos) {
        return std::string(text);
    }
    // "%" is escaped too, so every escape can be read back: "a - 5%" becomes "a %2D 5%25".
    std::string written;
    for (const char c : text) {
        if (c == '%') {
            written += "%25";
        } else if (c == '-') {
            written += "%2D";
        } else {
            written += c;
        }
    }
    return written;
}

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

std::string FormatListingLine(const TFtpListEntry& entry, int currentYear) {
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string permissions = "-rw-rw-rw-";
    if (entry.IsDirectory) {
        permissions[0] = 'd';
    }
    // ReadOnly clears the three write flags. A name ending in .EXE, .COM or .BAT, in any case,
    // gets the three execute flags.
    if (entry.ReadOnly) {
        permissions[2] = permissions[5] = permissions[8] = '-';
    }
    const auto dot = entry.Name.rfind('.');
    if (dot != std::string::npos) {
        const std::string extension = UpperCase(std::string_view(entry.Name).substr(dot));
        if (extension == ".EXE" || extension == ".COM" || extension == ".BAT") {
            permissions[3] = permissions[6] = permissions[9] = 'x';
        }
    }
    const int month = entry.Month >= 1 && entry.Month <= 12 ? entry.Month : 1;
    std::array<char, 96> text{};
    // The size is right-aligned in 11 places, and the day always has two digits. The time follows
    // when the year is currentYear; otherwise the year follows, in five places.
    int length = std::snprintf(text.data(), text.size(), "%s   1 ftp      ftp  %11lld %s %2.2d ",
                               permissions.c_str(), static_cast<long long>(entry.Size),
                               kMonths[static_cast<std::size_t>(month - 1)], entry.Day);
    std::string line(text.data(), static_cast<std::size_t>(length));
    if (entry.Year == currentYear) {
        length = std::snprintf(text.data(), text.size(), "%2.2d:%2.2d ", entry.Hour, entry.Minute);
    } else {
        length = std::snprintf(text.data(), text.size(), "%5d ", entry.Year);
    }
    line.append(text.data(), static_cast<std::size_t>(length));
    line += entry.Name;
    line += "\r\n";
    return line;
}

std::string SkipListOptions(std::string_view argument) {
    std::size_t at = 0;
    // Each word beginning with "-" is skipped along with its blanks: "-la /pub" gives "/pub", and
    // "-l -a" gives "".
    while (at < argument.size() && argument[at] == '-') {
        while (at < argument.size() && !IsBlank(argument[at])) {
            ++at;
        }
        while (at < argument.size() && IsBlank(argument[at])) {
            ++at;
        }
    }
    return std::string(argument.substr(at));
}

} // namespace Corvantis
