#pragma once
/// The ordered list of text lines the settings and the request parser share: unsorted, in the order
/// added, each line optionally "name=value". Lookups by name take the first line whose name matches
/// without regard to ASCII letter case.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Corvantis {

/// An ordered, unsorted list of text lines, each optionally "name=value".
class TStringList {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : FLines(lines) {}

    /// Appends one line as it is.
    void Add(std::string line) { FLines.push_back(std::move(line)); }
    /// Appends the line name "=" value.
    void AddPair(std::string_view name, std::string_view value);
    /// Removes every line.
    void Clear() { FLines.clear(); }
    /// The number of lines.
    [[nodiscard]] std::size_t Count() const { return FLines.size(); }
    /// True when the list holds no line.
    [[nodiscard]] bool Empty() const { return FLines.empty(); }

    /// The line at `index`; throws std::out_of_range for an index of no line.
    [[nodiscard]] const std::string& operator[](std::size_t index) const { return FLines.at(index); }
    std::string& operator[](std::size_t index) { return FLines.at(index); }
    /// Removes the line at `index`; throws std::out_of_range for an index of no line.
    void Delete(std::size_t index);
    /// Inserts `line` before the line at `index` (at the end for an index past the last line).
    void Insert(std::size_t index, std::string line);

    /// The text before the first "=" of the line (the whole line when it has none).
    [[nodiscard]] std::string Name(std::size_t index) const;
    /// The text after the first "=" of the line (empty when it has none).
    [[nodiscard]] std::string ValueFromIndex(std::size_t index) const;
    /// Index of the first line whose name equals `name` ignoring ASCII case.
    [[nodiscard]] std::optional<std::size_t> IndexOfName(std::string_view name) const;
    /// Value of the first line named `name` (ASCII case ignored); empty when there is none.
    [[nodiscard]] std::string Value(std::string_view name) const;
    /// Index of the first line equal to `line` ignoring ASCII case.
    [[nodiscard]] std::optional<std::size_t> IndexOf(std::string_view line) const;

    /// The lines joined, each followed by CR LF.
    [[nodiscard]] std::string Text() const;
    /// Replaces the lines by `text` split at CR LF, CR or LF; a NUL ends the text.
    void SetText(std::string_view text);

    /// The lines in order, for range loops.
    [[nodiscard]] auto begin() const { return FLines.begin(); }
    [[nodiscard]] auto end() const { return FLines.end(); }

    friend bool operator==(const TStringList&, const TStringList&) = default;

private:
    std::vector<std::string> FLines;
};

/// ASCII case-insensitive equality (letters A-Z only; other bytes compare exactly).
[[nodiscard]] bool SameText(std::string_view a, std::string_view b);
/// ASCII upper / lower case of a text (letters only; other bytes unchanged).
[[nodiscard]] std::string UpperCase(std::string_view text);
[[nodiscard]] std::string LowerCase(std::string_view text);

} // namespace Corvantis
