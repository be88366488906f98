#pragma once
/// The fields of one HTTP/1.0 exchange and the two conversions at its edges: the parser that turns
/// a request header block into fields, and the builder that turns the reply's fields into the reply
/// header text. Pure: no sockets, no files, no log.

#include "core/Misc.h"
#include "core/Version.h"
#include "platform/StringList.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Corvantis {

/// The status line, server name and content type a reply header carries when none was set.
inline constexpr std::string_view kDefaultStatusLine = "HTTP/1.0 200 OK";
inline constexpr std::string_view kServerSoftware = "ODY Corvantis/" CORVANTIS_VERSION;
inline constexpr std::string_view kDefaultContentType = "text/html";

/// Where the header block of received bytes ends.
struct TRequestSplit {
    std::string HeaderText;     ///< the header lines, each with its line end, without the empty line
    std::size_t BodyOffset = 0; ///< index of the first body byte (may equal the size of the bytes)

    friend bool operator==(const TRequestSplit&, const TRequestSplit&) = default;
};

/// True for a character of an HTTP token (a method or a header name).
[[nodiscard]] bool IsTokenChar(char c);

/// The request methods the server tells apart. Other stands for every other method token, one the
/// server has no reply of its own for: only programs and scripts are given such requests.
enum class THTTPMethod { None, Get, Post, Put, Head, Other };
/// The method of an upper-case method word; None for an empty one.
[[nodiscard]] THTTPMethod MethodOf(std::string_view method);
/// True when the parser takes `line` as a request line: its first word, upper-cased, is GET, POST,
/// PUT or HEAD, or another method token followed by a URL and a version word ("HTTP/...") at the
/// end of the line.
[[nodiscard]] bool IsRequestLine(std::string_view line);

/// The Content-Length rule for clients, strict because the request is framed by it: decimal digits
/// only, the value as large as written (beyond 64 bits the largest); none for any other text.
[[nodiscard]] std::optional<std::uint64_t> ParseClientContentLength(std::string_view text);
/// The Content-Length rule for programs, lenient because it only bounds the body a program wrote:
/// a decimal integer, with a "+" or "-" before it; none for any other text.
[[nodiscard]] std::optional<std::int64_t> ParseProgramContentLength(std::string_view text);

/// A header line's field name and value, as HTTP writes them: `name ":" [blanks] value`.
struct THeaderField {
    std::string_view Name;  ///< from the first non-blank to the colon
    std::string_view Value; ///< after the colon, one blank or tab after it skipped
};
/// The field of a header line; none for a line whose text before its first colon is no token
/// (a request line, a name with a blank before its colon, a line without colon).
[[nodiscard]] std::optional<THeaderField> SplitHeaderField(std::string_view line);

/// Finds the empty line that ends the header block, at the first CR LF CR LF or LF LF, whichever
/// comes first; nullopt while the bytes hold no such line yet. Every byte is kept, NUL included.
[[nodiscard]] std::optional<TRequestSplit> SplitRequest(std::string_view bytes);

/// The raw header lines of a request, the fields parsed from them and the request body.
class TRequestHeader {
public:
    TRequestHeader() = default;
    TRequestHeader(const TRequestHeader&) = delete;
    TRequestHeader& operator=(const TRequestHeader&) = delete;
    TRequestHeader(TRequestHeader&&) = delete;
    TRequestHeader& operator=(TRequestHeader&&) = delete;
    ~TRequestHeader() = default;

    std::string Cookie; ///< every Cookie line's value, joined with nothing between
    std::string Body;   ///< the bytes after the header block, as received
    std::string Pragma; ///< every Pragma line's value, joined with nothing between
    std::string AuthType;
    std::string UserName; ///< never written to a log
    std::string Password; ///< never written to a log
    std::string From;
    std::string IfModifiedSince; ///< in the month/day/year form of NormalizeHTTPDate
    std::string Referer;
    std::string UserAgent;
    std::string Allow;
    std::string ContentEncoding;
    /// The value of the Content-Length line without the blanks at its ends; the values of lines
    /// that differ are joined by ", ", which makes it no number. For a chunked body, its length
    /// once decoded.
    std::string ContentLength;
    std::string ContentType;
    std::string Expires;          ///< in the month/day/year form of NormalizeHTTPDate
    std::string LastModified;     ///< in the month/day/year form of NormalizeHTTPDate
    std::string Connection;       ///< every Connection line's value, joined by ", "
    std::string TransferEncoding; ///< every Transfer-Encoding line's value, joined by ", "

    /// True when a Connection line names the option "keep-alive" (ASCII case ignored): the client
    /// would keep the connection for another request unless the reply says it closes.
    [[nodiscard]] bool AsksToKeepAlive() const;
    /// True when a Transfer-Encoding line names a coding other than "identity" (ASCII case
    /// ignored): the body is framed in a way the server does not read.
    [[nodiscard]] bool HasTransferCoding() const;
    /// True when the one coding other than "identity" that the Transfer-Encoding lines name is
    /// "chunked" (ASCII case ignored): the body comes in chunks, which the server decodes.
    [[nodiscard]] bool IsChunked() const;

    /// The raw header lines, as the last SetText left them.
    [[nodiscard]] const TStringList& Lines() const { return FLines; }
    /// Replaces all lines by `text` split at CR LF, CR or LF (a NUL ends it); the fields stay as
    /// they are until THTTPData::ParseRequest.
    void SetText(std::string_view text);
    /// Empties every parsed field and the body; the lines stay.
    void Clear();

private:
    TStringList FLines;
};

/// The fields of a reply header, one text per header line; an empty field leaves its line out.
class TResponseHeader {
public:
    std::string StatusLine;
    std::string Date;
    std::string Pragma;
    std::string Location;
    std::string Server;
    std::string WWWAuthenticate;
    std::string Allow;
    std::string ContentEncoding;
    /// The value of the Content-Length line without the blanks at its ends; the values of lines
    /// that differ are joined by ", ", which makes it no number.
    std::string ContentLength;
    std::string ContentType;
    std::string Expires;
    std::string LastModified;

    /// Empties every field but StatusLine.
    void Clear();
};

/// One request and its reply: the request line, the mapped file, the peer and both headers.
class THTTPData {
public:
    THTTPData() = default;
    THTTPData(const THTTPData&) = delete;
    THTTPData& operator=(const THTTPData&) = delete;
    THTTPData(THTTPData&&) = delete;
    THTTPData& operator=(THTTPData&&) = delete;
    ~THTTPData() = default;

    /// The method in upper case: "GET", "POST", "PUT", "HEAD" or another method token; empty when no
    /// request line was recognised.
    std::string Method;
    /// Method as the server decides by it, parsed once with the request line.
    THTTPMethod MethodKind = THTTPMethod::None;
    /// The request URI as on the request line; PrepareRequestURL leaves only its decoded path here
    /// (the query goes to QueryString) and the dispatch normalises that path.
    std::string URL;
    /// The request URI as on the request line, still encoded, query included; set by PrepareRequestURL.
    std::string RequestURI;
    std::string Version; ///< the request line's version word, e.g. "HTTP/1.0"
    std::string FileName;
    std::string PathInfo; ///< the end of URL after the name of the program that FileName names
    std::string RemoteAddr;
    std::string RemoteHost;        ///< always empty: no name lookup is done
    TDateTime IfModifiedSince = 0; ///< UTC; greater than 0 means present
    std::string QueryString; ///< the text after the URI's first "?", undecoded; set by PrepareRequestURL
    std::string AuthenticatedUser; ///< the user realm security admitted; empty when it admitted nobody
    TRequestHeader RequestHeader;
    TResponseHeader ResponseHeader;

    /// Makes `headerText` the request header's lines and parses them into the request line and the
    /// request header fields.
    void ParseRequest(std::string_view headerText);
    /// Empties Method (MethodKind None), URL, RequestURI, Version, PathInfo, RemoteAddr, RemoteHost,
    /// QueryString, AuthenticatedUser and sets IfModifiedSince to 0.
    void ClearRequestLine();
    /// ClearRequestLine, then both headers' Clear: the start of a new connection.
    void Reset();
    /// The reply header text, its lines joined by CR LF with none after the last; fills the default
    /// status line, server and content type into the empty fields. Ends with "Connection: close"
    /// when the request asked to keep the connection alive.
    [[nodiscard]] std::string BuildResponseHeader();
    /// A reply the server writes as a fixed text (status line, CR LF, the rest): with the line
    /// "Connection: close" after its status line when the request asked to keep the connection
    /// alive, else unchanged.
    [[nodiscard]] std::string AnnounceClose(std::string_view reply) const;

    /// The date of a header line ("Key: Sat, 29 Oct 1994 19:43:31 GMT") as "10/29/1994 19:43:31".
    [[nodiscard]] static std::string NormalizeHTTPDate(std::string_view headerLine);
    /// The date-time of a month/day/year text; 0 for any text it cannot read. Never fails.
    [[nodiscard]] static TDateTime StrToHTTPDateTime(std::string_view text);

private:
    void ParseRequestLine(const std::string& method, std::string_view rest);
};

} // namespace Corvantis
