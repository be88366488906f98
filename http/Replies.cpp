#include "http/Replies.h"

#include "core/Globals.h"
#include "core/logStuff.h"
#include "http/HTMLCache.h"
#include "http/HTMLText.h"
#include "http/HTTPHeaders.h"
#include "http/Listing.h"
#include "platform/FileSystem.h"

#include <cmath>
#include <vector>

namespace Corvantis {

namespace {

constexpr std::string_view kStatusOK = "HTTP/1.0 200 OK";
/// The listing buffer a thread keeps for its next listing; a larger one is given back.
constexpr std::size_t kKeptListingBuffer = std::size_t{1024} * 1024;
constexpr double kSecondsPerDay = 86400.0;

// A date-time as a count of whole seconds (dates carry whole seconds; rounding absorbs the
// binary fraction of the day count).
std::int64_t WholeSeconds(TDateTime value) {
    return std::llround(value * kSecondsPerDay);
}

std::string HTTPDateGMT(TDateTime value) {
    // Replies of one file repeat its date: the last text is kept per thread.
    thread_local TDateTime lastValue = 0;
    thread_local std::string lastText;
    if (value != lastValue || lastText.empty()) {
        lastText = DateTimeToHTTPDate(value) + " GMT";
        lastValue = value;
    }
    return lastText;
}

// The date a file reply announces for a modification time, computed as FileDateGMT computes it
// (whole seconds rounded down to an even number, years 1980 to 2107, else 0) so that it compares
// equal with the dates the file cache keeps, but from the one look at the file the reply sends.
TDateTime FileDateOfUnix(std::int64_t unixSeconds) {
    const std::int64_t even = unixSeconds - ((unixSeconds % 2) + 2) % 2;
    const TDateTime date = UnixToDateTime(static_cast<double>(even));
    if (date < EncodeDateTime(1980, 1, 1, 0, 0, 0) || date >= EncodeDateTime(2108, 1, 1, 0, 0, 0)) {
        return 0;
    }
    return date;
}

} // namespace

std::optional<TFileFacts> RegularFileFacts(const std::string& fileName) {
    const auto stat = StatPath(fileName);
    if (!stat || !stat->IsRegular) {
        return std::nullopt;
    }
    return TFileFacts{stat->Size, FileDateOfUnix(stat->ModifiedUnix), stat->Version};
}

std::string GetMimeType(const TStringList& mimeList, std::string_view fileName) {
    const std::size_t slash = fileName.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size()) {
        std::string type = mimeList.Value(name.substr(dot + 1));
        if (!type.empty()) {
            return type;
        }
    }
    return "text/html";
}

bool IsNotModified(TDateTime fileDate, TDateTime ifModifiedSince, TDateTime now) {
    if (fileDate <= 0 || ifModifiedSince <= 0) {
        return false;
    }
    const std::int64_t since = WholeSeconds(ifModifiedSince);
    // A date the server has not reached yet cannot come from a reply of ours; it is ignored.
    if (since > static_cast<std::int64_t>(std::floor(now * kSecondsPerDay))) {
        return false;
    }
    return WholeSeconds(fileDate) <= since;
}

std::string AccessLogLine(std::string_view remoteAddr, TDateTime localNow, std::string_view url,
                          std::string_view status, std::string_view contentLength) {
    std::string line;
    line += remoteAddr;
    line += " - - [";
    line += DateTimeToLogDate(localNow);
    line += "] \"";
    line += url;
    line += "\" ";
    line += status;
    line += ' ';
    line += contentLength;
    return line;
}

std::string MovedPage(std::string_view url, std::string_view newURL, std::string_view link) {
    return "<HTML><HEAD><TITLE>301 Moved</TITLE></HEAD><BODY><H1>301 Moved</H1> " + HTMLEscape(url) +
           " has moved to <a href=\"" + HTMLEscape(link) + "\">" + HTMLEscape(newURL) + "</a>.<P>";
}

std::string AccessDeniedPage() {
    return "<HTML><HEAD><TITLE>403 Access Denied</TITLE></HEAD><BODY><H1>403 Access Denied</H1>"
           "You has been denied access the requested URL.<P>";
}

std::string ForbiddenPage(std::string_view url) {
    return "<HTML><HEAD><TITLE>403 Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden</H1>Access to the "
           "requested URL " +
           HTMLEscape(url) + " is forbidden.<P>";
}

std::string NotFoundPage(std::string_view url) {
    return "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>The requested URL " +
           HTMLEscape(url) + " was not found on this server.<P>";
}

std::string NotImplementedPage() {
    return "<HTML><H1>501 Not Implemented</H1></HTML>";
}

std::string MethodNotImplementedPage(std::string_view method, std::string_view url) {
    return "<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD><BODY><H1>501 Not Implemented</H1>The "
           "method " +
           HTMLEscape(method) + " is not implemented for the requested URL " + HTMLEscape(url) + ".<P>";
}

THttpReply::THttpReply(THTTPData& data, THttpConnection& connection, const TServerContext& context)
    : FData(data), FConnection(connection), FContext(context) {}

void THttpReply::SetStatus(std::string_view statusLine) {
    FData.ResponseHeader.Date = HTTPDateNow() + " GMT";
    FData.ResponseHeader.StatusLine = std::string(statusLine);
}

void THttpReply::SetStatus(std::string_view statusLine, const std::string& fileName,
                           const TFileFacts& facts) {
    SetStatus(statusLine);
    SetFileHeaders(fileName, facts);
}

void THttpReply::SetFileHeaders(const std::string& fileName, const TFileFacts& facts) {
    TResponseHeader& header = FData.ResponseHeader;
    header.ContentType = GetMimeType(FContext.Settings->MIMEList, fileName);
    header.ContentLength = std::to_string(facts.Size);
    // A file without a usable date is sent without Last-Modified, so no client can ask for it
    // with a date of ours.
    header.LastModified = facts.Date > 0 ? HTTPDateGMT(facts.Date) : std::string();
}

void THttpReply::SendHeader() {
    FConnection.Send(FData.BuildResponseHeader() + "\r\n\r\n");
}

void THttpReply::SendHeaderFor(std::string_view extraLines, bool bodyFollows) {
    std::string head = FData.BuildResponseHeader();
    head += "\r\n";
    head += extraLines;
    head += "\r\n";
    if (bodyFollows) {
        FConnection.SendHead(head);
    } else {
        FConnection.Send(head);
    }
}

template <typename TSendBody>
void THttpReply::SendWithBody(std::string_view status, std::string_view extraLines,
                              const TSendBody& sendBody) {
    // A reply to HEAD announces the body GET would get and sends none.
    const bool withBody = FData.MethodKind != THTTPMethod::Head;
    SendHeaderFor(extraLines, withBody);
    if (withBody) {
        sendBody();
    }
    LogRequest(status);
}

void THttpReply::SendHeaderAndBody(std::string_view body, std::string_view status,
                                   std::string_view extraLines) {
    SendWithBody(status, extraLines, [&] { FConnection.Send(body); });
}

void THttpReply::DoGet(const std::string& fileName, const TFileFacts& facts) {
    const TSettings& settings = *FContext.Settings;
    const TDateTime since = FData.IfModifiedSince;
    const TDateTime now = NowUTC();
    // 304 when the client holds the content of that date, else the content itself.
    const auto answer = [&](TDateTime date, const auto& sendContent) {
        if (IsNotModified(date, since, now)) {
            SendNotModified();
        } else {
            sendContent();
        }
    };
    const auto fromDisk = [&] { SendFile(fileName, facts); };
    THTMLCache* cache = settings.CacheEnabled ? FContext.Cache : nullptr;
    if (cache == nullptr) {
        answer(facts.Date, fromDisk);
        return;
    }
    if (const auto entry = cache->Find(fileName)) {
        if (!IsCurrent(*entry, facts.Size, facts.Version)) {
            // Changed since it was cached: always sent in full, whatever the client holds.
            if (const auto reloaded = cache->Add(fileName)) {
                SendCachedFile(fileName, *reloaded);
            } else {
                fromDisk();
            }
        } else {
            answer(entry->FileDate, [&] { SendCachedFile(fileName, *entry); });
        }
        return;
    }
    if (const auto added = cache->Add(fileName)) {
        answer(added->FileDate, [&] { SendCachedFile(fileName, *added); });
    } else {
        answer(facts.Date, fromDisk);
    }
}

void THttpReply::DoHead(const std::string& fileName, const TFileFacts& facts) {
    SetStatus(kStatusOK, fileName, facts);
    SendHeader();
    LogRequest("200");
}

void THttpReply::SendFile(const std::string& fileName, const TFileFacts& facts) {
    SetStatus(kStatusOK, fileName, facts);
    SendWithBody("200", {}, [&] { FConnection.SendFile(fileName, 0, facts.Size); });
}

void THttpReply::SendCachedFile(const std::string& fileName, const TCacheItem& entry) {
    // The headers describe the content sent, which may be older than the file now on the disk.
    SetStatus(kStatusOK, fileName,
              TFileFacts{static_cast<std::int64_t>(entry.Content->size()), entry.FileDate, entry.Version});
    SendWithBody("200", {}, [&] { FConnection.SendShared(entry.Content); });
}

void THttpReply::SendNotModified() {
    SetStatus("HTTP/1.0 304 Not Modified");
    SendHeader();
    LogRequest("304");
}

void THttpReply::SendMoved(std::string_view url, std::string_view newURL) {
    const std::string query = FData.QueryString.empty() ? std::string() : "?" + FData.QueryString;
    const std::string location = URLEncodePath(newURL) + query;
    FData.ResponseHeader.Location = location;
    SendPage("HTTP/1.0 301 Moved", MovedPage(std::string(url) + query, std::string(newURL) + query, location),
             "301");
}

void THttpReply::SendAccessDenied() {
    SendPage("HTTP/1.0 403 Forbidden", AccessDeniedPage(), "403");
}

void THttpReply::SendForbidden() {
    SendPage("HTTP/1.0 403 Forbidden", ForbiddenPage(RequestURL()), "403");
}

void THttpReply::SendUnauthorized() {
    SetStatus("HTTP/1.0 401 Unauthorized");
    std::string realm;
    for (const char c : RequestURL()) {
        if (c == '"' || c == '\\') {
            realm += '\\';
        }
        realm += c;
    }
    FData.ResponseHeader.WWWAuthenticate = "BASIC Realm=\"" + realm + "\"";
    SendHeader();
    LogRequest("401");
}

void THttpReply::SendNotFound() {
    SendPage("HTTP/1.0 404 Not Found", NotFoundPage(RequestURL()), "404");
}

void THttpReply::SendNotFoundOrRedirect() {
    const TSettings& settings = *FContext.Settings;
    if (settings.Redirect404Enable) {
        if (const auto facts = RegularFileFacts(settings.Redirect404File)) {
            SendFile(settings.Redirect404File, *facts);
            return;
        }
    }
    SendNotFound();
}

void THttpReply::SendNotImplemented() {
    SendPage("HTTP/1.0 501 Not Implemented",
             FData.MethodKind == THTTPMethod::Other ? MethodNotImplementedPage(FData.Method, RequestURL())
                                                    : NotImplementedPage(),
             "501");
}

void THttpReply::DoDirectory(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/') + 1);
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    if (!DirExists(folder)) {
        SendNotFoundOrRedirect();
        return;
    }
    if (FData.URL.empty() || FData.URL.back() != '/') {
        FData.URL += '/';
    }
    FConnection.ReplyMayTakeLong();
    SendDirectoryListing(folder);
}

void THttpReply::SendDirectoryListing(const std::string& folder) {
    // A folder that cannot be read lists as an empty one: the heading and the parent link.
    const auto entries = ListFolder(folder);
    // The page is built in a buffer the thread keeps from one listing to the next (a large one is
    // given back), and goes out from it with its line end, the header in the same write.
    thread_local std::string page;
    page.clear();
    AppendListingPage(page, FData.URL, entries ? ToListingEntries(*entries) : std::vector<TListingEntry>{},
                      FContext.Settings->TableLayout);
    SetStatus(kStatusOK);
    FData.ResponseHeader.ContentLength = std::to_string(page.size());
    page += "\r\n";
    const struct TRelease {
        ~TRelease() {
            if (page.capacity() > kKeptListingBuffer) {
                page = std::string();
            }
        }
    } release;
    // The page goes out with a line end that its Content-Length does not count.
    SendHeaderAndBody(page, "200");
}

void THttpReply::LogRequest(std::string_view status) {
    if (FContext.Log == nullptr) {
        return;
    }
    // Written once the reply is with the system, as a reply the client never takes is not logged.
    FConnection.WhenSent([log = FContext.Log, address = FData.RemoteAddr, url = RequestURL(),
                          status = std::string(status), length = FData.ResponseHeader.ContentLength] {
        log->Add(AccessLogLine(address, NowLocal(), url, status, length));
    });
}

std::string THttpReply::RequestURL() const {
    return FData.QueryString.empty() ? FData.URL : FData.URL + "?" + FData.QueryString;
}

void THttpReply::SendPage(std::string_view statusLine, const std::string& page, std::string_view status) {
    FData.ResponseHeader.ContentLength = std::to_string(page.size());
    SetStatus(statusLine);
    SendHeaderAndBody(page + "\r\n", status);
}

} // namespace Corvantis
