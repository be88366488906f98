#include "http/HTTPHeaders.h"

#include "core/Base64.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace Corvantis {

namespace {

constexpr std::string_view kBlank = " ";
constexpr std::array<std::string_view, 12> kHTTPMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
/// The method words the server has replies of its own for.
constexpr std::array<std::pair<std::string_view, THTTPMethod>, 4> kMethods = {{
    {"GET", THTTPMethod::Get},
    {"POST", THTTPMethod::Post},
    {"PUT", THTTPMethod::Put},
    {"HEAD", THTTPMethod::Head},
}};

/// The entry of kMethods for an upper-case method word; null for another word.
const std::pair<std::string_view, THTTPMethod>* KnownMethod(std::string_view word) {
    const auto* const known = std::find_if(kMethods.begin(), kMethods.end(),
                                           [word](const auto& entry) { return entry.first == word; });
    return known == kMethods.end() ? nullptr : known;
}

/// Where the last blank-separated word of `text` starts; npos when the text holds none.
std::size_t LastWordStart(std::string_view text) {
    const auto lastChar = text.find_last_not_of(' ');
    if (lastChar == std::string_view::npos) {
        return std::string_view::npos;
    }
    const auto blank = text.find_last_of(' ', lastChar);
    return blank == std::string_view::npos ? 0 : blank + 1;
}

/// The last blank-separated word of `text`; empty when it holds none.
std::string_view LastWord(std::string_view text) {
    const std::size_t start = LastWordStart(text);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::string_view word = text.substr(start);
    return word.substr(0, word.find(' '));
}

/// True when a line whose upper-cased first word is `key` is a request line (see IsRequestLine).
bool IsRequestLineKey(std::string_view key, std::string_view line) {
    if (KnownMethod(key) != nullptr) {
        return true;
    }
    // A method of another name needs its URL and its version word: a line of another kind that
    // happens to end with "HTTP/..." is no request.
    return !key.empty() && std::all_of(key.begin(), key.end(), IsTokenChar) &&
           !ExtractWord(line, 3, kBlank).empty() && LastWord(line).starts_with("HTTP/");
}

/// Calls `f` with each non-empty element of a comma-separated list, without its blanks.
template <typename TFunction> void ForEachListElement(std::string_view list, const TFunction& f) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view element = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (!element.empty()) {
            f(element);
        }
    }
}

/// True when `text` equals the lower-case `lower`, ASCII case ignored.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

/// Appends `value` to a field that joins the values of its lines with ", ".
void AppendJoined(std::string& field, std::string_view value) {
    if (!field.empty()) {
        field += ", ";
    }
    field += value;
}

/// The integer before the first `separator`, which is consumed with it; nullopt without one.
std::optional<int> TakeIntegerBefore(std::string_view& text, char separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto value = ParseInteger<int>(text.substr(0, at));
    text.remove_prefix(at + 1);
    return value;
}

/// The integer in the first two characters; three characters (the digits and a colon) are consumed.
std::optional<int> TakeTwoDigitField(std::string_view& text) {
    const auto value = ParseInteger<int>(text.substr(0, 2));
    text.remove_prefix(std::min<std::size_t>(3, text.size()));
    return value;
}

/// Appends the value with every CR, LF and NUL written as its %XX escape: a value never ends its
/// header line early, so no text that came with a request (a URL in Location) can add header lines.
void AppendHeaderValue(std::string& text, std::string_view value) {
    for (const char c : value) {
        switch (c) {
        case '\r':
            text += "%0D";
            break;
        case '\n':
            text += "%0A";
            break;
        case '\0':
            text += "%00";
            break;
        default:
            text += c;
        }
    }
}

} // namespace

bool IsTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

THTTPMethod MethodOf(std::string_view method) {
    if (method.empty()) {
        return THTTPMethod::None;
    }
    const auto* const known = KnownMethod(method);
    return known == nullptr ? THTTPMethod::Other : known->second;
}

bool IsRequestLine(std::string_view line) {
    const std::string word1 = ExtractWord(line, 1, kBlank);
    return !word1.empty() && IsRequestLineKey(UpperCase(word1), line);
}

std::optional<THeaderField> SplitHeaderField(std::string_view line) {
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos || colon == start ||
        !std::all_of(line.begin() + static_cast<std::ptrdiff_t>(start),
                     line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar)) {
        return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ') || value.starts_with('\t')) {
        value.remove_prefix(1);
    }
    return THeaderField{line.substr(start, colon - start), value};
}

std::optional<std::uint64_t> ParseClientContentLength(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t kLargest = ~std::uint64_t{0};
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
    }
    return value;
}

std::optional<std::int64_t> ParseProgramContentLength(std::string_view text) {
    return ParseInteger<std::int64_t>(text, TPlusSign::Allowed);
}

std::optional<TRequestSplit> SplitRequest(std::string_view bytes) {
    const auto crlf = bytes.find("\r\n\r\n");
    const auto lf = bytes.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) {
        return std::nullopt;
    }
    // "\r\n\r\n" holds no "\n\n", so the two can never start at the same index.
    if (crlf < lf) {
        return TRequestSplit{std::string(bytes.substr(0, crlf + 2)), crlf + 4};
    }
    return TRequestSplit{std::string(bytes.substr(0, lf + 1)), lf + 2};
}

void TRequestHeader::SetText(std::string_view text) {
    FLines.SetText(text);
}

void TRequestHeader::Clear() {
    for (std::string* field :
         {&Cookie, &Body, &Pragma, &AuthType, &UserName, &Password, &From, &IfModifiedSince, &Referer,
          &UserAgent, &Allow, &ContentEncoding, &ContentLength, &ContentType, &Expires, &LastModified,
          &Connection, &TransferEncoding}) {
        field->clear();
    }
}

bool TRequestHeader::AsksToKeepAlive() const {
    bool keepAlive = false;
    ForEachListElement(Connection, [&keepAlive](std::string_view option) {
        keepAlive = keepAlive || EqualsIgnoringCase(option, "keep-alive");
    });
    return keepAlive;
}

bool TRequestHeader::HasTransferCoding() const {
    bool coded = false;
    ForEachListElement(TransferEncoding, [&coded](std::string_view coding) {
        coded = coded || !EqualsIgnoringCase(coding, "identity");
    });
    return coded;
}

bool TRequestHeader::IsChunked() const {
    int codings = 0;
    bool chunked = false;
    ForEachListElement(TransferEncoding, [&](std::string_view coding) {
        if (!EqualsIgnoringCase(coding, "identity")) {
            ++codings;
            chunked = EqualsIgnoringCase(coding, "chunked");
        }
    });
    return codings == 1 && chunked;
}

void TResponseHeader::Clear() {
    for (std::string* field : {&Date, &Pragma, &Location, &Server, &WWWAuthenticate, &Allow, &ContentEncoding,
                               &ContentLength, &ContentType, &Expires, &LastModified}) {
        field->clear();
    }
}

void THTTPData::ClearRequestLine() {
    Method.clear();
    MethodKind = THTTPMethod::None;
    URL.clear();
    RequestURI.clear();
    Version.clear();
    PathInfo.clear();
    RemoteAddr.clear();
    RemoteHost.clear();
    IfModifiedSince = 0;
    QueryString.clear();
    AuthenticatedUser.clear();
}

void THTTPData::Reset() {
    ClearRequestLine();
    RequestHeader.Clear();
    ResponseHeader.Clear();
}

void THTTPData::ParseRequest(std::string_view headerText) {
    RequestHeader.SetText(headerText);
    ClearRequestLine();
    TRequestHeader& header = RequestHeader;
    bool contentLengthSeen = false;
    for (const std::string& line : header.Lines()) {
        const std::string word1 = ExtractWord(line, 1, kBlank);
        if (word1.empty()) {
            continue;
        }
        // A field's key is its name and colon, the blank after the colon optional; the rest is its
        // value, blanks beyond that one kept. Any other line is keyed by its first word.
        const std::optional<THeaderField> field = SplitHeaderField(line);
        const std::string key = field ? UpperCase(field->Name) + ":" : UpperCase(word1);
        // Without a field the rest starts one separator after the key where it stands in the line,
        // so leading blanks before the key do not shift it.
        const std::size_t keyEnd = line.find_first_not_of(' ') + word1.size();
        const std::string_view rest =
            field
                ? field->Value
                : (keyEnd + 1 < line.size() ? std::string_view(line).substr(keyEnd + 1) : std::string_view());
        // The date forms are read by their words' places in a line "Key: value".
        const auto dateLine = [&key, rest] { return key + " " + std::string(rest); };

        if (key == "COOKIE:") {
            header.Cookie += rest;
        } else if (key == "PRAGMA:") {
            header.Pragma += rest;
        } else if (key == "AUTHORIZATION:") {
            header.AuthType = ExtractWord(rest, 1, kBlank);
            const std::string credentials = Base64Decode(ExtractWord(rest, 2, kBlank));
            header.UserName = ExtractWord(credentials, 1, ":");
            header.Password = ExtractWord(credentials, 2, ":");
        } else if (key == "FROM:") {
            header.From = rest;
        } else if (key == "IF-MODIFIED-SINCE:") {
            header.IfModifiedSince = NormalizeHTTPDate(dateLine());
            IfModifiedSince = StrToHTTPDateTime(header.IfModifiedSince);
        } else if (key == "REFERER:") {
            header.Referer = ExtractWord(rest, 1, kBlank);
        } else if (key == "USER-AGENT:") {
            header.UserAgent = rest;
        } else if (key == "ALLOW:") {
            header.Allow = rest;
        } else if (key == "CONTENT-ENCODING:") {
            header.ContentEncoding = rest;
        } else if (key == "CONTENT-LENGTH:") {
            // Lines that disagree leave a value that is no number, so the body's length is never
            // taken from one of them while a program is told the other.
            const std::string_view value = Trim(rest);
            if (!std::exchange(contentLengthSeen, true)) {
                header.ContentLength = value;
            } else if (header.ContentLength != value) {
                AppendJoined(header.ContentLength, value);
            }
        } else if (key == "CONTENT-TYPE:") {
            header.ContentType = rest;
        } else if (key == "EXPIRES:") {
            header.Expires = NormalizeHTTPDate(dateLine());
        } else if (key == "LAST-MODIFIED:") {
            header.LastModified = NormalizeHTTPDate(dateLine());
        } else if (key == "CONNECTION:") {
            AppendJoined(header.Connection, rest);
        } else if (key == "TRANSFER-ENCODING:") {
            AppendJoined(header.TransferEncoding, Trim(rest));
        } else if (IsRequestLineKey(key, line)) {
            ParseRequestLine(key, rest);
        }
    }
}

void THTTPData::ParseRequestLine(const std::string& method, std::string_view rest) {
    Method = method;
    MethodKind = MethodOf(method);
    // The version is the last word, so a query that itself holds "HTTP/" stays in the URL.
    const std::size_t wordStart = LastWordStart(rest);
    if (const std::string_view lastWord = LastWord(rest); lastWord.starts_with("HTTP/")) {
        Version = lastWord;
        URL = rest.substr(0, wordStart == 0 ? 0 : wordStart - 1);
        return;
    }
    // A request line without a version (HTTP/0.9) keeps the whole remainder in both fields.
    URL = rest;
    Version = rest;
}

std::string THTTPData::BuildResponseHeader() {
    TResponseHeader& reply = ResponseHeader;
    if (reply.StatusLine.empty()) {
        reply.StatusLine = kDefaultStatusLine;
    }
    if (reply.Server.empty()) {
        reply.Server = kServerSoftware;
    }
    if (reply.ContentType.empty()) {
        reply.ContentType = kDefaultContentType;
    }
    const std::array<std::pair<std::string_view, const std::string*>, 11> lines = {{
        {"Date: ", &reply.Date},
        {"Pragma: ", &reply.Pragma},
        {"Location: ", &reply.Location},
        {"Server: ", &reply.Server},
        {"WWW-Authenticate: ", &reply.WWWAuthenticate},
        {"Allow: ", &reply.Allow},
        {"Content-Encoding: ", &reply.ContentEncoding},
        {"Content-Length: ", &reply.ContentLength},
        {"Content-Type: ", &reply.ContentType},
        {"Expires: ", &reply.Expires},
        {"Last-Modified: ", &reply.LastModified},
    }};
    std::string text;
    AppendHeaderValue(text, reply.StatusLine);
    for (const auto& [name, value] : lines) {
        if (!value->empty()) {
            text += "\r\n";
            text += name;
            AppendHeaderValue(text, *value);
        }
    }
    if (RequestHeader.AsksToKeepAlive()) {
        // HTTP/1.0 replies end their connection; a client that asked to keep it must not take a
        // reply without a word on it as leave to send its next request there.
        text += "\r\nConnection: close";
    }
    return text;
}

std::string THTTPData::AnnounceClose(std::string_view reply) const {
    const std::size_t lineEnd = reply.find("\r\n");
    if (!RequestHeader.AsksToKeepAlive() || lineEnd == std::string_view::npos) {
        return std::string(reply);
    }
    std::string text(reply.substr(0, lineEnd + 2));
    text += "Connection: close\r\n";
    text += reply.substr(lineEnd + 2);
    return text;
}

std::string THTTPData::NormalizeHTTPDate(std::string_view headerLine) {
    const std::string day = ExtractWord(headerLine, 3, kBlank);
    std::string month = UpperCase(ExtractWord(headerLine, 4, kBlank));
    const std::string year = ExtractWord(headerLine, 5, kBlank);
    const std::string time = ExtractWord(headerLine, 6, kBlank);
    const auto* const name = std::find(kHTTPMonthNames.begin(), kHTTPMonthNames.end(), month);
    if (name != kHTTPMonthNames.end()) {
        month = std::to_string(name - kHTTPMonthNames.begin() + 1);
    }
    return month + "/" + day + "/" + year + " " + time;
}

TDateTime THTTPData::StrToHTTPDateTime(std::string_view text) {
    if (text.find('/') == std::string_view::npos) {
        return 0;
    }
    const auto month = TakeIntegerBefore(text, '/');
    const auto day = TakeIntegerBefore(text, '/');
    const auto year = TakeIntegerBefore(text, ' ');
    const auto hours = TakeTwoDigitField(text);
    const auto minutes = TakeTwoDigitField(text);
    const auto seconds = TakeTwoDigitField(text);
    if (!month || !day || !year || !hours || !minutes || !seconds) {
        return 0;
    }
    // The year is taken as written: "94" is the year 94, a negative date-time that counts as absent.
    return EncodeDateTime(*year, *month, *day, *hours, *minutes, *seconds);
}

} // namespace Corvantis
