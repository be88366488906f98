#pragma once
/// The settings file: an INI text of "[section]" headers and "key=value" lines, read by the rules
/// settings files written by hand rely on. Section and key names compare ignoring ASCII case, the first of
/// two equal names counts, values are trimmed and lose one pair of enclosing quotes, and a missing file,
/// section or key gives the caller's default. TIniDocument is the parsed text (pure, no I/O); TIniFile reads
/// and rewrites one file on disk through it.

#include "platform/StringList.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvantis {

/// A failing access to the settings file; FileName() is the file's path.
class EIniFileError : public std::runtime_error {
public:
    EIniFileError(const std::string& message, std::string fileName)
        : std::runtime_error(message), FFileName(std::move(fileName)) {}
    [[nodiscard]] const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

/// A file that exists but cannot be read; the message is "Unable to read <path>: <reason>".
class EIniReadError : public EIniFileError {
public:
    EIniReadError(const std::string& fileName, const std::string& reason);
};

/// A write or erase that failed; the message is exactly "Unable to write to <path>".
class EIniWriteError : public EIniFileError {
public:
    explicit EIniWriteError(const std::string& fileName);
};

/// The value of an INI integer text, or none: decimal with leading blanks and a sign, hexadecimal
/// after "$" (sign allowed before it) or, for a text longer than two characters, after a leading
/// "0x"/"0X". Trailing characters and values outside 32 bits give none.
[[nodiscard]] std::optional<int> ParseIniInteger(std::string_view text);

/// The parsed text of an INI file: every line kept as it was, with an index of the sections and
/// keys. Lines that are neither headers nor keys (comments starting with ";", blank lines, lines
/// without "=") are kept and ignored.
class TIniDocument {
public:
    TIniDocument() = default;

    /// Parses `text`: a line ends at LF, CR LF or a CR alone (CRs before an LF belong to its line
    /// end); a UTF-8 byte order mark at the start is kept but is not part of the first line.
    [[nodiscard]] static TIniDocument Parse(std::string_view text);
    /// The text to store: every line followed by the document's line end (the first of the parsed
    /// text, CR LF for a text that had none).
    [[nodiscard]] std::string Text() const;

    /// True when a section of that name exists.
    [[nodiscard]] bool SectionExists(std::string_view section) const;
    /// The value of the first line of `key` in the first section named `section`, or none.
    [[nodiscard]] std::optional<std::string> FindValue(std::string_view section, std::string_view key) const;
    /// The key's value; `defaultValue` when the section or key is missing ("" when present and empty).
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         std::string_view defaultValue) const;
    /// The key's value as an integer (ParseIniInteger); `defaultValue` when missing or not an integer.
    [[nodiscard]] int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    /// The key's integer value != 0; `defaultValue` when missing or not an integer.
    [[nodiscard]] bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    /// The key names of the section in file order, each name once (first spelling); empty when missing.
    [[nodiscard]] TStringList ReadSection(std::string_view section) const;
    /// One "name=value" line per name of ReadSection, with the value of the name's first line.
    [[nodiscard]] TStringList ReadSectionValues(std::string_view section) const;

    /// Sets the value of the key's first line, or appends "key=value" at the end of the section,
    /// or appends the section at the end. A value that would not read back unchanged as it is
    /// (surrounding blanks, enclosing quotes) is written in double quotes. False, and nothing
    /// changed, when the section, key or value cannot be stored so that it reads back: an empty
    /// name, surrounding blanks in a name, a line break anywhere, or a key that would read as a
    /// comment, a header or a different key.
    [[nodiscard]] bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    /// WriteString of the decimal text.
    [[nodiscard]] bool WriteInteger(std::string_view section, std::string_view key, int value);
    /// WriteString of "1" or "0".
    [[nodiscard]] bool WriteBool(std::string_view section, std::string_view key, bool value);
    /// Removes every section of that name: its header and all lines up to the next header.
    void EraseSection(std::string_view section);

private:
    struct TKey {
        std::string Name;
        std::string Value;
        std::size_t Line = 0;
    };
    struct TSection {
        std::string Name;
        std::size_t Header = 0;      ///< line of the header
        std::size_t End = 0;         ///< one past the section's last line
        std::size_t LastContent = 0; ///< the last line that is not blank (the header when none)
        std::vector<TKey> Keys;
        /// The lower-case form of each name, with the index in Keys of its first key.
        std::unordered_map<std::string, std::size_t> FirstKeys;

        /// Records the key of line `line`.
        void AddKey(std::string_view name, std::string_view value, std::size_t line);
        /// The first key of that name, or none.
        [[nodiscard]] const TKey* FirstKey(std::string_view name) const;
    };

    void Index();
    [[nodiscard]] const TSection* FindSection(std::string_view section) const;
    /// Calls `visit` with the first key of each name in the section, in file order.
    template <typename TVisit> void ForEachFirstKey(std::string_view section, TVisit visit) const;

    std::string FByteOrderMark;
    std::string FLineEnd = "\r\n";
    std::vector<std::string> FLines;
    std::vector<TSection> FSections;
};

/// One INI file on disk. Every read parses the file as it is now; every write or erase rewrites the
/// whole file at once, atomically (a temporary file in the same folder, synced, then renamed over
/// it), keeping the file's permissions and line-end style; a new file gets mode 0600 and CR LF.
class TIniFile {
public:
    explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

    [[nodiscard]] const std::string& FileName() const { return FFileName; }

    /// The file's parsed text; an empty document when the file does not exist. Throws
    /// EIniReadError when it exists but cannot be read (no permission, a folder, a read error).
    [[nodiscard]] TIniDocument ReadDocument() const;

    /// TIniDocument's reads on the file as it is now; each throws EIniReadError like ReadDocument.
    [[nodiscard]] std::string ReadString(std::string_view section, std::string_view key,
                                         std::string_view defaultValue) const;
    [[nodiscard]] int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    [[nodiscard]] bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    [[nodiscard]] TStringList ReadSection(std::string_view section) const;
    [[nodiscard]] TStringList ReadSectionValues(std::string_view section) const;

    /// Applies `change` to the file's parsed text and stores the result with one replacement of
    /// the file, so that several writes land together or not at all. Throws EIniWriteError, leaving
    /// the file as it was, when the file cannot be read or replaced or `change` returns false. A
    /// change that leaves the text as it was does not touch the file (nor create a missing one).
    void Update(const std::function<bool(TIniDocument&)>& change);
    /// TIniDocument's writes, each an Update of its own.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    /// Removes the section from the file; throws EIniWriteError when the file cannot be replaced.
    void EraseSection(std::string_view section);

private:
    std::string FFileName;
};

} // namespace Corvantis
