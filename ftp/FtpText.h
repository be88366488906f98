#pragma once
/// The pure pieces of the FTP server: they take texts and return values. The command-line
/// splitter, PORT and PASV texts, the paths a client names (always below its own root, "/"),
/// the listing lines and name masks.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

/// An FTP command's refusal; its message becomes part of the reply.
class TFtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The longest keyword, parameter text or reply line (without its CR LF).
inline constexpr std::size_t kFtpStringMax = 255;

/// `text` cut to its first kFtpStringMax characters.
[[nodiscard]] std::string FtpString(std::string_view text);

/// One command line split into its keyword and parameters.
struct TFtpCommandLine {
    std::string Keyword; ///< upper case; empty when the line starts with no letter or digit
    std::string Params;  ///< the rest of the line, unchanged (trailing blanks included)
    /// True when the line, after the Telnet filter, is longer than kFtpStringMax characters, so
    /// its parameters would be cut.
    bool TooLong = false;
};

/// Splits a received line (without its line end): Telnet IAC sequences are filtered (255 255 is
/// one 255, 255 and any other byte are dropped), leading blanks and TABs skipped, the keyword is
/// the run of ASCII letters and digits that follows, then blanks and TABs are skipped.
[[nodiscard]] TFtpCommandLine SplitCommandLine(std::string_view line);

/// True when `text` holds a NUL or another control character but TAB.
[[nodiscard]] bool HasControlCharacters(std::string_view text);

/// The client's data address as PORT gives it.
struct TFtpPortAddress {
    std::string Address; ///< dotted IPv4
    int Port = 0;
};

/// Reads PORT's "h1,h2,h3,h4,p1,p2": exactly six decimal numbers, blanks and TABs around them
/// allowed. None for fewer or more numbers, another character, a number above 255, or a port
/// below 1024.
[[nodiscard]] std::optional<TFtpPortAddress> ParsePortCommand(std::string_view params);

/// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." for the dotted address and port.
[[nodiscard]] std::string PassiveModeReply(std::string_view address, int port);

/// A path as the client names it, resolved against its current folder.
struct TFtpPath {
    /// The normalised path below the client's root, beginning with "/" (no final "/" but for
    /// the root itself); empty when OtherDrive.
    std::string Virtual;
    /// The client named a drive letter or a UNC server: a place outside its root.
    bool OtherDrive = false;
};

/// The path that `name` (a file or folder argument) names from the current folder `current`
/// (a normalised folder ending with "/"). Raises TFtpError "No current dir for 'X:'" for a
/// drive-relative name ("c:x").
[[nodiscard]] TFtpPath MakeFilePath(std::string_view current, std::string_view name);

/// The new current folder for CWD `request` from `current`: the normalised folder ending with
/// "/", OtherDrive for a drive or UNC name, or raises TFtpError with "Cannot accept UNC path",
/// "Invalid directory name syntax", "Cannot accept path not relative to current directory" or
/// "Cannot accept relative path using dot notation".
[[nodiscard]] TFtpPath ChangeDirectoryTarget(std::string_view current, std::string_view request);

/// The real path of `virtualPath` below the real folder `root` (which ends with "/").
[[nodiscard]] std::string RealPathBelow(std::string_view root, std::string_view virtualPath);

/// A home folder as the settings give it, made usable: "" stays "" (a login that may touch no
/// path), an absolute path is normalised and gets a final "/", anything else is none.
[[nodiscard]] std::optional<std::string> NormaliseHome(std::string_view home);

/// True when `name` matches `mask` ("*" any run, "?" one character; "*.*" every name).
[[nodiscard]] bool MatchesMask(std::string_view name, std::string_view mask);
/// True when `text` holds "*" or "?".
[[nodiscard]] bool HasWildcards(std::string_view text);

/// What one LIST line shows of an entry.
struct TFtpListEntry {
    std::string Name;
    bool IsDirectory = false;
    bool ReadOnly = false;
    std::int64_t Size = 0;
    int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0; ///< local time of the last change
};

/// The LIST line of `entry` with its CR LF; the time is shown when its year is `currentYear`,
/// else the year.
[[nodiscard]] std::string FormatListingLine(const TFtpListEntry& entry, int currentYear);

/// `text` as it stands in an FTP log line, whose fields are separated by " - ": unchanged unless,
/// set between blanks, it would hold that separator; then its "%" and "-" are written "%25" and
/// "%2D", so that no part of it reads as a field of its own.
[[nodiscard]] std::string FtpLogField(std::string_view text);

/// Leading "-options" words of a LIST or NLST argument skipped.
[[nodiscard]] std::string SkipListOptions(std::string_view argument);

} // namespace Corvantis
