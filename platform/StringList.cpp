/*
 * Implements the ASCII case helpers and the line list: lines are stored as given, and name lookups
 * split each line at its first "=" through NamePart, then compare with SameText. Text and SetText
 * convert between the list and CR LF text; SetText replaces every line held.
 */
#include "platform/StringList.h"

#include <algorithm>
#include <stdexcept>

namespace Corvantis {

namespace {

// Only the bytes 'a' to 'z' change, so UTF-8 and other non-ASCII bytes pass through untouched and
// compare exactly.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A line with no "=" counts as a name of its own, so "flag" matches IndexOfName("FLAG").
std::string_view NamePart(std::string_view line) {
    const auto eq = line.find('=');
    return eq == std::string_view::npos ? line : line.substr(0, eq);
}

} // namespace

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
    return result;
}

void TStringList::AddPair(std::string_view name, std::string_view value) {
    std::string line;
    line.reserve(name.size() + 1 + value.size());
    line.append(name).append("=").append(value);
    FLines.push_back(std::move(line));
}

void TStringList::Delete(std::size_t index) {
    if (index >= FLines.size()) {
        throw std::out_of_range("line index " + std::to_string(index) + " out of range");
    }
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(index));
}

// An index past the end is clamped to the size, so Insert never throws, unlike Delete.
void TStringList::Insert(std::size_t index, std::string line) {
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(std::min(index, FLines.size())),
                  std::move(line));
}

std::string TStringList::Name(std::size_t index) const {
    return std::string(NamePart(FLines.at(index)));
}

std::string TStringList::ValueFromIndex(std::size_t index) const {
    const std::string& line = FLines.at(index);
    const auto eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

std::optional<std::size_t> TStringList::IndexOfName(std::string_view name) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (SameText(NamePart(FLines[i]), name)) {
            return i;
        }
    }
    return std::nullopt;
}

// An absent name and a matching line without "=" both give an empty string; use IndexOfName to
// tell them apart.
std::string TStringList::Value(std::string_view name) const {
    const auto index = IndexOfName(name);
    return index ? ValueFromIndex(*index) : std::string();
}

std::optional<std::size_t> TStringList::IndexOf(std::string_view line) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (SameText(FLines[i], line)) {
            return i;
        }
    }
    return std::nullopt;
}

std::string TStringList::Text() const {
    std::string text;
    for (const auto& line : FLines) {
        text.append(line).append("\r\n");
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    FLines.clear();
    // Everything from the first NUL on is dropped, so "a\0b" gives the single line "a".
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        text = text.substr(0, nul);
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            FLines.emplace_back(text.substr(start));
            break;
        }
        FLines.emplace_back(text.substr(start, end - start));
        // A CR directly followed by LF counts as one break, while every other CR or LF ends a line
        // alone: "a\r\r\nb" gives "a", "", "b". A final line end adds no empty line, because the
        // loop stops once start reaches the size, so SetText(Text()) gives back lines holding no
        // CR, LF or NUL.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
}

} // namespace Corvantis
