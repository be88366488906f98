#pragma once
/// The replies of one HTTP request: status and file headers, static files from the disk or the file
/// cache with the If-Modified-Since test, the redirect, refusal and not-found pages, the 501 reply,
/// the 401 challenge, folder listings, and the access log line. Every reply is HTTP/1.0: status
/// line, header lines, an empty line, the body; the connection is closed after it by its owner.

#include "core/Misc.h"
#include "http/HttpConnection.h"
#include "platform/FileSystem.h"
#include "platform/StringList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

class THTTPData;
struct TCacheItem;

/// What a file reply sends of a regular file, from one look at the file.
struct TFileFacts {
    std::int64_t Size = 0;
    TDateTime Date = 0; ///< last write in UTC, whole seconds; 0 when the file has no usable date
    TFileVersion Version;
};

/// The facts of `fileName` when it names a regular file (symbolic links followed), else none.
[[nodiscard]] std::optional<TFileFacts> RegularFileFacts(const std::string& fileName);

/// The content type of a file by its extension (the text after the last "." of its last segment),
/// looked up by name in `mimeList` without regard to case; "text/html" when there is none.
[[nodiscard]] std::string GetMimeType(const TStringList& mimeList, std::string_view fileName);

/// True when a file of date `fileDate` need not be sent to a client holding it from
/// `ifModifiedSince`: both present, the If-Modified-Since date not later than `now`, and the file
/// date, in whole seconds, not later than it. All three in UTC.
[[nodiscard]] bool IsNotModified(TDateTime fileDate, TDateTime ifModifiedSince, TDateTime now);

/// The access log line (without its line end): address, local date, quoted URL, status, length.
[[nodiscard]] std::string AccessLogLine(std::string_view remoteAddr, TDateTime localNow, std::string_view url,
                                        std::string_view status, std::string_view contentLength);

// The pages of the error and redirect replies; every text put into them is HTML-escaped.
/// The 301 page: `url` has moved to `newURL`, linked by `link` (an encoded URL).
[[nodiscard]] std::string MovedPage(std::string_view url, std::string_view newURL, std::string_view link);
/// The 403 page of the address check.
[[nodiscard]] std::string AccessDeniedPage();
/// The 403 page of a file name with two dots in a row.
[[nodiscard]] std::string ForbiddenPage(std::string_view url);
/// The 404 page.
[[nodiscard]] std::string NotFoundPage(std::string_view url);
/// The 501 page.
[[nodiscard]] std::string NotImplementedPage();
/// The 501 page of a method the server has no reply of its own for, asked of `url`.
[[nodiscard]] std::string MethodNotImplementedPage(std::string_view method, std::string_view url);

/// The replies of one request over its THTTPData and its connection. Sends raise EConnectionLost
/// when the peer is gone; the caller ends the connection then, with no further reply or log line.
class THttpReply {
public:
    /// The replies of the request in `data`, sent on `connection`, with the context's settings,
    /// cache and log; all three must outlive the object.
    THttpReply(THTTPData& data, THttpConnection& connection, const TServerContext& context);

    /// Date := now (UTC) with " GMT"; StatusLine := `statusLine`.
    void SetStatus(std::string_view statusLine);
    /// SetStatus, then the file headers of `fileName` from `facts`.
    void SetStatus(std::string_view statusLine, const std::string& fileName, const TFileFacts& facts);
    /// Content-Type by the name, Content-Length and Last-Modified (when the date is usable) from `facts`.
    void SetFileHeaders(const std::string& fileName, const TFileFacts& facts);
    /// Sends the reply header text and the empty line that ends it.
    void SendHeader();
    /// Sends the reply header, with `extraLines` (header lines, each ending with CR LF) after its
    /// own, then `body` (none to HEAD); the two go out in one write where they fit. Logs the
    /// request with `status`.
    void SendHeaderAndBody(std::string_view body, std::string_view status, std::string_view extraLines = {});
    /// Sends the reply header with `extraLines` after its own: held for the body the caller sends
    /// next when `bodyFollows`, else at once.
    void SendHeaderFor(std::string_view extraLines, bool bodyFollows);

    /// The answer to GET of a static file whose facts the dispatch took: from the file cache or
    /// the disk, or 304.
    void DoGet(const std::string& fileName, const TFileFacts& facts);
    /// The 200 header of a file without its body.
    void DoHead(const std::string& fileName, const TFileFacts& facts);
    /// 200 with the file streamed from the disk, exactly the length announced.
    void SendFile(const std::string& fileName, const TFileFacts& facts);
    /// 200 with a cache entry's content, shared rather than copied.
    void SendCachedFile(const std::string& fileName, const TCacheItem& entry);

    /// 304 with the date, server and type lines only.
    void SendNotModified();
    /// 301 from the URL path `url` to the URL path `newURL`; the request's query follows both.
    void SendMoved(std::string_view url, std::string_view newURL);
    /// 403 of the address check.
    void SendAccessDenied();
    /// 403 of a file name holding two dots in a row.
    void SendForbidden();
    /// 401 with the Basic challenge naming the request's URL as the realm.
    void SendUnauthorized();
    /// 404 with its page naming the request's URL.
    void SendNotFound();
    /// The configured not-found file (sent with status 200, deliberately) or the 404 reply.
    void SendNotFoundOrRedirect();
    /// 501 with its page: to PUT the designed one, to another method the page naming the method.
    void SendNotImplemented();

    /// The listing of `path` when it is an existing folder, else the not-found reply.
    void DoDirectory(const std::string& path);
    /// The listing page of the folder `folder` (ending with "/").
    void SendDirectoryListing(const std::string& folder);

    /// Writes the access log line with `status` and the reply's Content-Length.
    void LogRequest(std::string_view status);

    /// The request's URL as pages and the log show it: the path with "?" and the query, if any.
    [[nodiscard]] std::string RequestURL() const;

private:
    /// The one way a reply with a body goes out: the header is held, `sendBody` sends the body
    /// with it (not for HEAD, which gets the header alone), the request is logged with `status`.
    template <typename TSendBody>
    void SendWithBody(std::string_view status, std::string_view extraLines, const TSendBody& sendBody);
    void SendPage(std::string_view statusLine, const std::string& page, std::string_view status);

    THTTPData& FData;
    THttpConnection& FConnection;
    const TServerContext& FContext;
};

} // namespace Corvantis
