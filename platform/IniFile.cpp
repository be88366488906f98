/*
 * Parses INI text into lines kept exactly as they were, plus a section index, answers reads from
 * that index and edits the lines for writes. Index records each section's header, end, last
 * non-blank line and keys, with a map from each lower-case key name to its first key, so the first
 * of two equal names wins in every read. Writes build the header and key lines first and keep them
 * only when Classify reads them back unchanged; they then update FLines and shift the index in
 * place, while EraseSection rebuilds it. TIniFile parses the file on each call and stores an
 * Update's result with one atomic replacement, only when the text changed.
 */
#include "platform/IniFile.h"

#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_set>

namespace Corvantis {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// Only the same quote at both ends is removed: 'a' gives a, while 'a" and a single ' stay
// unchanged.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

/// What one line of the file is.
struct TLineKind {
    enum { Other, Header, Key } Kind = Other;
    std::string_view Name;
    std::string_view Value;
};

// Sorts a line the way every read and every write check sees it. After leading blanks, ';' starts
// a comment. A '[' with a later ']' makes a header named by the trimmed text between them, and
// text after the last ']' is ignored. Otherwise the first '=' splits a non-empty trimmed name from
// a trimmed, unquoted value: a=b=c is key a with value b=c, and [a=b with no ']' is key [a.
TLineKind Classify(std::string_view line) {
    const std::string_view text = TrimLeft(line);
    if (text.empty() || text.front() == ';') {
        return {};
    }
    if (text.front() == '[') {
        // The last "]" closes the name, so that a name holding "]" still reads back.
        if (const auto close = text.rfind(']'); close != std::string_view::npos && close > 0) {
            return {TLineKind::Header, Trim(text.substr(1, close - 1)), {}};
        }
    }
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        return {};
    }
    const std::string_view name = Trim(text.substr(0, eq));
    if (name.empty()) {
        return {};
    }
    return {TLineKind::Key, name, Unquote(Trim(text.substr(eq + 1)))};
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

/// The header line for `section`, or none when no header line reads back as that name.
std::optional<std::string> HeaderLine(std::string_view section) {
    if (HasLineBreak(section)) {
        return std::nullopt;
    }
    std::string line = "[" + std::string(section) + "]";
    // Classifying the built line, as a read would, refuses an empty name and any name with
    // surrounding blanks: [ a] reads back as a.
    const TLineKind kind = Classify(line);
    if (kind.Kind != TLineKind::Header || kind.Name != section || section.empty()) {
        return std::nullopt;
    }
    return line;
}

/// The key line for `key` and `value`, quoting the value where it would not read back as it is.
std::optional<std::string> KeyLine(std::string_view key, std::string_view value) {
    if (HasLineBreak(key) || HasLineBreak(value)) {
        return std::nullopt;
    }
    // The plain form is tried first and quotes are added only when it does not read back. A value
    // with a blank on each side of a would trim to a when written plainly, so it is written in
    // double quotes; trimming keeps those quotes and Unquote then removes them, giving the value
    // back.
    for (const bool quoted : {false, true}) {
        std::string line(key);
        line.append("=");
        if (quoted) {
            line.append("\"").append(value).append("\"");
        } else {
            line.append(value);
        }
        const TLineKind kind = Classify(line);
        // A line that does not read as this key ends the search at once: a name holding '=' or
        // starting with ';' reads differently in both forms.
        if (kind.Kind != TLineKind::Key || kind.Name != key) {
            return std::nullopt;
        }
        if (kind.Value == value) {
            return line;
        }
    }
    return std::nullopt;
}

} // namespace

EIniReadError::EIniReadError(const std::string& fileName, const std::string& reason)
    : EIniFileError("Unable to read " + fileName + ": " + reason, fileName) {}

EIniWriteError::EIniWriteError(const std::string& fileName)
    : EIniFileError("Unable to write to " + fileName, fileName) {}

// A leading 0x or 0X counts only at the very start of a text over two characters, with no blanks
// or sign before it; otherwise leading blanks, one sign and a '$' are taken. What remains must be
// all digits of the base: -$10 gives -16, 0x alone fails at the x, and trailing blanks fail.
std::optional<int> ParseIniInteger(std::string_view text) {
    bool negative = false;
    bool hex = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        hex = true;
    } else {
        text = TrimLeft(text);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        if (!text.empty() && text.front() == '$') {
            text.remove_prefix(1);
            hex = true;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // One past INT_MAX, the magnitude of INT_MIN; stopping as soon as it is exceeded keeps
    // magnitude * 16 + 15 inside 64 bits, however many digits follow.
    constexpr std::int64_t kLimit = std::int64_t{INT_MAX} + 1;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        if (magnitude > kLimit) {
            return std::nullopt;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // 2147483648 passes the digit loop with either sign; only -2147483648 fits here, as INT_MIN.
    if (value > INT_MAX || value < INT_MIN) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

TIniDocument TIniDocument::Parse(std::string_view text) {
    TIniDocument document;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        document.FByteOrderMark = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    bool lineEndSeen = false;
    // The loop ends once the text is used up, so a final line end adds no empty line: a followed
    // by LF gives the single line a. An empty text gives no lines and keeps the CR LF default.
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        document.FLines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end);
        // CRs before an LF belong to its line end, so that no line ends in a CR that a rewrite
        // in another line-end style would turn into a line end of its own; a CR without an LF
        // after it ends a line by itself.
        const auto crs = std::min(text.find_first_not_of('\r'), text.size());
        std::string_view lineEnd;
        // CR CR LF is one line end, and as the first it sets the CR LF style. In CR CR x the first
        // CR ends the line alone, and the next pass finds the second CR at once, adding an empty
        // line.
        if (crs < text.size() && text[crs] == '\n') {
            lineEnd = text.substr(0, crs + 1);
            text.remove_prefix(crs + 1);
        } else if (crs > 0) {
            lineEnd = "\r";
            text.remove_prefix(1);
        } else {
            lineEnd = "\n";
            text.remove_prefix(1);
        }
        if (!lineEndSeen) {
            // The first line end gives the document's style: LF, CR LF or CR.
            document.FLineEnd = lineEnd.size() > 1 ? "\r\n" : std::string(lineEnd);
            lineEndSeen = true;
        }
    }
    document.Index();
    return document;
}

std::string TIniDocument::Text() const {
    std::string text = FByteOrderMark;
    for (const auto& line : FLines) {
        text.append(line).append(FLineEnd);
    }
    return text;
}

// try_emplace keeps an existing entry, so for a and then A, FirstKeys maps a to 0.
void TIniDocument::TSection::AddKey(std::string_view name, std::string_view value, std::size_t line) {
    Keys.push_back({std::string(name), std::string(value), line});
    FirstKeys.try_emplace(LowerCase(name), Keys.size() - 1);
}

const TIniDocument::TKey* TIniDocument::TSection::FirstKey(std::string_view name) const {
    const auto found = FirstKeys.find(LowerCase(name));
    return found == FirstKeys.end() ? nullptr : &Keys[found->second];
}

// Lines before the first header belong to no section. Each header ends the section before it.
// Comment lines count toward LastContent, though only key lines become keys. Equal section names
// make separate sections, and FindSection returns the first of them.
void TIniDocument::Index() {
    FSections.clear();
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const TLineKind kind = Classify(FLines[i]);
        if (kind.Kind == TLineKind::Header) {
            if (!FSections.empty()) {
                FSections.back().End = i;
            }
            FSections.push_back({std::string(kind.Name), i, FLines.size(), i, {}, {}});
            continue;
        }
        if (FSections.empty()) {
            continue;
        }
        if (!Trim(FLines[i]).empty()) {
            FSections.back().LastContent = i;
        }
        if (kind.Kind == TLineKind::Key) {
            FSections.back().AddKey(kind.Name, kind.Value, i);
        }
    }
}

const TIniDocument::TSection* TIniDocument::FindSection(std::string_view section) const {
    for (const auto& candidate : FSections) {
        if (SameText(candidate.Name, section)) {
            return &candidate;
        }
    }
    return nullptr;
}

bool TIniDocument::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

std::optional<std::string> TIniDocument::FindValue(std::string_view section, std::string_view key) const {
    if (const TSection* found = FindSection(section)) {
        if (const TKey* first = found->FirstKey(key)) {
            return first->Value;
        }
    }
    return std::nullopt;
}

std::string TIniDocument::ReadString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const {
    auto value = FindValue(section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

int TIniDocument::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const auto value = FindValue(section, key);
    if (!value) {
        return defaultValue;
    }
    return ParseIniInteger(*value).value_or(defaultValue);
}

// Any integer other than 0 is true, 2 included; yes is not an integer and gives the default.
bool TIniDocument::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

// The first occurrence of a lower-case name in Keys is the key FirstKeys points to, so ReadSection
// and ReadSectionValues agree with FindValue; only the first section of that name is walked.
template <typename TVisit> void TIniDocument::ForEachFirstKey(std::string_view section, TVisit visit) const {
    if (const TSection* found = FindSection(section)) {
        std::unordered_set<std::string> seen;
        for (const auto& key : found->Keys) {
            if (seen.insert(LowerCase(key.Name)).second) {
                visit(key);
            }
        }
    }
}

TStringList TIniDocument::ReadSection(std::string_view section) const {
    TStringList names;
    ForEachFirstKey(section, [&names](const TKey& key) { names.Add(key.Name); });
    return names;
}

TStringList TIniDocument::ReadSectionValues(std::string_view section) const {
    TStringList lines;
    ForEachFirstKey(section, [&lines](const TKey& key) { lines.AddPair(key.Name, key.Value); });
    return lines;
}

// Both lines are built and checked before anything changes, so a refused write leaves the lines
// and the index untouched.
bool TIniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    auto header = HeaderLine(section);
    auto line = KeyLine(key, value);
    if (!header || !line) {
        return false;
    }
    // The index is updated in place rather than rebuilt, and keys are found by name, so that
    // writing many keys stays linear.
    auto found = std::find_if(FSections.begin(), FSections.end(), [section](const TSection& candidate) {
        return SameText(candidate.Name, section);
    });
    if (found == FSections.end()) {
        const std::size_t headerLine = FLines.size();
        FLines.push_back(std::move(*header));
        FLines.push_back(std::move(*line));
        FSections.push_back({std::string(section), headerLine, FLines.size(), headerLine + 1, {}, {}});
        FSections.back().AddKey(key, value, headerLine + 1);
        return true;
    }
    // The key's line is rewritten in place and its stored name takes the new spelling; the
    // lower-case FirstKeys entry stays valid.
    if (const auto first = found->FirstKeys.find(LowerCase(key)); first != found->FirstKeys.end()) {
        TKey& candidate = found->Keys[first->second];
        FLines[candidate.Line] = std::move(*line);
        candidate.Name = key;
        candidate.Value = value;
        return true;
    }
    // After the section's last non-blank line, so that blank lines before the next header stay there.
    const std::size_t at = found->LastContent + 1;
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(*line));
    for (auto& other : FSections) {
        if (other.End < at) {
            continue; // wholly before the new line
        }
        other.Header += other.Header >= at ? 1 : 0;
        other.End += other.End >= at ? 1 : 0;
        if (&other == &*found) {
            continue; // its keys all stand before the new line
        }
        other.LastContent += other.LastContent >= at ? 1 : 0;
        for (auto& otherKey : other.Keys) {
            otherKey.Line += otherKey.Line >= at ? 1 : 0;
        }
    }
    found->LastContent = at;
    found->AddKey(key, value, at);
    return true;
}

bool TIniDocument::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool TIniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

// Erasing from the last match keeps the line indices of earlier matches valid; Index then rebuilds
// everything. Blank and comment lines up to the next header are removed with the section.
void TIniDocument::EraseSection(std::string_view section) {
    bool erased = false;
    for (auto it = FSections.rbegin(); it != FSections.rend(); ++it) {
        if (SameText(it->Name, section)) {
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(it->Header),
                         FLines.begin() + static_cast<std::ptrdiff_t>(it->End));
            erased = true;
        }
    }
    if (erased) {
        Index();
    }
}

// A missing file, or a missing folder on the way to it, gives an empty document, so a first write
// creates the file with CR LF.
TIniDocument TIniFile::ReadDocument() const {
    TReadFailure failure;
    if (const auto content = ReadWholeFile(FFileName, 0, &failure)) {
        return TIniDocument::Parse(*content);
    }
    if (failure.Missing) {
        return {};
    }
    throw EIniReadError(FFileName, failure.Reason);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    return ReadDocument().ReadString(section, key, defaultValue);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    return ReadDocument().ReadInteger(section, key, defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadDocument().ReadBool(section, key, defaultValue);
}

TStringList TIniFile::ReadSection(std::string_view section) const {
    return ReadDocument().ReadSection(section);
}

TStringList TIniFile::ReadSectionValues(std::string_view section) const {
    return ReadDocument().ReadSectionValues(section);
}

// A read failure surfaces as EIniWriteError. When change returns false, the document may already
// be altered, but nothing is stored.
void TIniFile::Update(const std::function<bool(TIniDocument&)>& change) {
    TIniDocument document;
    try {
        document = ReadDocument();
    } catch (const EIniReadError&) {
        throw EIniWriteError(FFileName);
    }
    // The comparison base is the parsed document's text, not the file's bytes, so a no-op change
    // does not rewrite a file whose line ends differ only in style.
    const std::string before = document.Text();
    if (!change(document)) {
        throw EIniWriteError(FFileName);
    }
    // A change that leaves the text as it was (an erase of a missing section) neither creates
    // the file nor touches it.
    const std::string after = document.Text();
    if (after != before && !ReplaceFileAtomically(FFileName, after)) {
        throw EIniWriteError(FFileName);
    }
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Update([&](TIniDocument& document) { return document.WriteString(section, key, value); });
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    Update([&](TIniDocument& document) { return document.WriteInteger(section, key, value); });
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    Update([&](TIniDocument& document) { return document.WriteBool(section, key, value); });
}

void TIniFile::EraseSection(std::string_view section) {
    Update([&](TIniDocument& document) {
        document.EraseSection(section);
        return true;
    });
}

} // namespace Corvantis
