/*
 * Runs one request through an ISAPI extension and answers the extension's C callbacks. The
 * constructor copies request fields into owned strings, fills the control block and registers a
 * shared TRequestState under a ConnID. The static callbacks look that state up, lock it and work
 * through its Owner. Execute leases the library and calls GetExtensionVersion and
 * HttpExtensionProc under the library's shared call lock, then unregisters, after which callbacks
 * get FALSE. DoISAPI runs Execute and then Terminate, also when Execute throws; Terminate calls
 * TerminateExtension under the exclusive call lock and ends the lease.
 */
#include "gateways/DoISAPI.h"

#include "core/Globals.h"
#include "core/PathNames.h"
#include "http/HTTPHeaders.h"
#include "http/HttpConnection.h"
#include "http/Replies.h"
#include "http/Request.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace Corvantis {

/// What a callback finds through its ConnID: the request while it is in progress, null after.
struct TISAPIServer::TRequestState {
    std::mutex Lock; ///< held by a callback for its whole run, and by the end of the request
    // Cleared by Unregister under Lock; a callback that finds it null refuses the call, so no
    // callback reaches a destroyed server.
    TISAPIServer* Owner = nullptr;
};

namespace {

/// The requests in progress by ConnID. A ConnID is a number that is never used twice, so a
/// callback with the ConnID of an ended request (or a made-up one) finds nothing.
class TRequestRegistry {
public:
    // The id comes from the atomic counter before the map lock is taken, and counting from 1 keeps
    // a null HCONN from matching a request. Example: the first request gets 1 and the next 2, and
    // removing 1 does not make it free for reuse.
    template <typename TState> HCONN Add(std::shared_ptr<TState> state) {
        const std::uintptr_t id = FNextId.fetch_add(1);
        std::scoped_lock lock(FLock);
        FStates[id] = std::move(state);
        return reinterpret_cast<HCONN>(id);
    }

    // The returned copy keeps the state alive even if Remove runs meanwhile, so a callback can
    // still lock it and see Owner null.
    template <typename TState> std::shared_ptr<TState> Find(HCONN connection) {
        std::scoped_lock lock(FLock);
        const auto found = FStates.find(reinterpret_cast<std::uintptr_t>(connection));
        return found == FStates.end() ? nullptr : std::static_pointer_cast<TState>(found->second);
    }

    void Remove(HCONN connection) {
        std::scoped_lock lock(FLock);
        FStates.erase(reinterpret_cast<std::uintptr_t>(connection));
    }

private:
    std::atomic<std::uintptr_t> FNextId{1};
    std::mutex FLock; ///< guards FStates
    std::unordered_map<std::uintptr_t, std::shared_ptr<void>> FStates;
};

// Built on first use and shared by every server in the process; the static callbacks can reach a
// request only through it.
TRequestRegistry& RequestsInProgress() {
    static TRequestRegistry registry;
    return registry;
}

// Clamps instead of wrapping: a size above the DWORD maximum reports the maximum rather than its
// low bits.
DWORD ToDWORD(std::size_t value) {
    return static_cast<DWORD>(std::min<std::size_t>(value, std::numeric_limits<DWORD>::max()));
}

// Reads the pointer as a NUL-terminated C string; null gives an empty string.
std::string ZeroTerminated(const void* text) {
    return text != nullptr ? std::string(static_cast<const char*>(text)) : std::string();
}

/// What the header text of a response-header call needs after it so that the header ends with
/// exactly one empty line (the status line's own CR LF stands before the text).
std::string_view HeaderCompletion(std::string_view header) {
    // An empty header gets only the blank line that ends the header block.
    if (header.empty()) {
        return "\r\n";
    }
    std::string_view rest = header;
    // Example: "X: 1\r\n" drops its CR LF, and the rest ends without a newline, so one CR LF is
    // added; "X: 1\r\n\r\n" already has its blank line and gets nothing.
    if (rest.ends_with("\r\n")) {
        rest.remove_suffix(2);
    } else if (rest.ends_with('\n')) {
        rest.remove_suffix(1);
    } else {
        // Text with no final newline needs one to end its last line and one for the blank line:
        // "X: 1" gets "\r\n\r\n".
        return "\r\n\r\n";
    }
    return rest.empty() || rest.ends_with('\n') ? std::string_view() : std::string_view("\r\n");
}

} // namespace

bool IsISAPIFile(const TSettings& settings, std::string_view path) {
    // An empty ISAPIDir stops the test before IsInFolder is asked.
    return HasMarker(path, ".dll") && !settings.ISAPIDir.empty() && IsInFolder(path, settings.ISAPIDir);
}

std::string ExtractISAPIScript(std::string_view path) {
    // find gives npos when there is no '?', and min with the size keeps substr's count in range;
    // the cut is taken only from the part before the query.
    const std::string_view beforeQuery = path.substr(0, std::min(path.find('?'), path.size()));
    std::string cut = CutAfterMarker(beforeQuery, {".dll"});
    // When the cut lacks the marker, the whole input, query included, comes back unchanged.
    return HasMarker(cut, ".dll") ? cut : std::string(path);
}

std::string ExtractISAPIPathInfo(std::string_view url) {
    const std::string script = ExtractISAPIScript(url);
    // A script as long as the URL means nothing follows it.
    if (script.size() >= url.size()) {
        return {};
    }
    const std::string_view rest = url.substr(script.size());
    // Example: if the script of "/isapi/a.dll/x/y?q=1" is "/isapi/a.dll", rest is "/x/y?q=1" and
    // the path info is "/x/y".
    return std::string(rest.substr(0, std::min(rest.find('?'), rest.size())));
}

std::string ExtractISAPIQuery(std::string_view url) {
    const std::size_t question = url.find('?');
    // Only the first '?' splits: "a.dll?x=1?y" gives "x=1?y".
    return question == std::string_view::npos ? std::string() : std::string(url.substr(question + 1));
}

TISAPIServer::TISAPIServer(THTTPData& data, THttpConnection& connection, const TSettings& settings,
                           TDLLManager& manager)
    : FData(data), FConnection(connection), FSettings(settings), FManager(manager),
      FState(std::make_shared<TRequestState>()) {
    const std::string& body = data.RequestHeader.Body;
    FISAPIMethod = data.Method;
    FISAPIQueryString = data.QueryString;
    FISAPIPathInfo = ExtractISAPIPathInfo(data.URL);
    FISAPIPathTranslated = data.FileName;
    FContentType = data.RequestHeader.ContentType;
    // Example: a 60000-byte body gives cbAvailable 49152 and cbTotalBytes 60000, and since
    // FReadPosition starts at 49152, ReadClient serves the remaining 10848 bytes.
    const std::size_t available = std::min(body.size(), kISAPIDataBufferSize);
    FDataBuffer.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(available));
    FDataBuffer.push_back(0); // never a null lpbData, also for an empty body
    FReadPosition = available;

    // Owner is set before the state is registered, so a callback that finds the ConnID sees a live
    // server.
    FState->Owner = this;
    FECB.cbSize = sizeof(EXTENSION_CONTROL_BLOCK);
    FECB.dwVersion = HSE_VERSION;
    FECB.ConnID = RequestsInProgress().Add(FState);
    FECB.dwHttpStatusCode = 200;
    // The strings are members that the shown code does not change afterwards, so these pointers
    // stay valid while the server lives.
    FECB.lpszMethod = FISAPIMethod.data();
    FECB.lpszQueryString = FISAPIQueryString.data();
    FECB.lpszPathInfo = FISAPIPathInfo.data();
    FECB.lpszPathTranslated = FISAPIPathTranslated.data();
    FECB.cbTotalBytes = ToDWORD(body.size());
    FECB.cbAvailable = ToDWORD(available);
    FECB.lpbData = FDataBuffer.data();
    FECB.lpszContentType = FContentType.data();
    // The callbacks are static members; they find this object again through ConnID, not through a
    // pointer in the control block.
    FECB.GetServerVariable = &TISAPIServer::GetServerVariable;
    FECB.WriteClient = &TISAPIServer::WriteClient;
    FECB.ReadClient = &TISAPIServer::ReadClient;
    FECB.ServerSupportFunction = &TISAPIServer::ServerSupportFunction;
}

TISAPIServer::~TISAPIServer() {
    // Unregister can run twice, after Execute and here; the second Remove finds nothing and Owner
    // is simply cleared again.
    Unregister();
}

void TISAPIServer::Unregister() {
    // Removing first stops later lookups; a callback that already holds the state still checks
    // Owner under Lock.
    RequestsInProgress().Remove(FECB.ConnID);
    // Waits for a callback still running on another thread.
    std::scoped_lock lock(FState->Lock);
    FState->Owner = nullptr;
}

std::string TISAPIServer::Execute() {
    // The lease is kept in FLease so Terminate reaches the same library and call lock after
    // Execute.
    FLease = FManager.GetDLL(FData.FileName);
    const TSharedLibrary* library = FLease.Library();
    // A failed load leaves library null, so both entry points are null and the request falls
    // through to the 500 reply.
    auto getVersion = library ? library->Function<PFN_GETEXTENSIONVERSION>("GetExtensionVersion") : nullptr;
    auto extensionProc = library ? library->Function<PFN_HTTPEXTENSIONPROC>("HttpExtensionProc") : nullptr;
    std::string status = "200";
    bool served = false;
    if (getVersion != nullptr && extensionProc != nullptr) {
        // A shared lock lets requests run the library at the same time, while Terminate's
        // exclusive lock has to wait for them all.
        std::shared_lock calls(FLease.CallLock());
        // Asked anew for every request: TerminateExtension follows every request.
        if (getVersion(&FVersionInfo) != FALSE && FVersionInfo.dwExtensionVersion <= HSE_VERSION) {
            // From here the library itself owns the reply, even when it then reports failure.
            served = true;
            const DWORD result = extensionProc(&FECB);
            // On success the log shows the code the library set, so 404 gives "404"; a failure
            // result with the code left at 200 logs "500".
            if (result == HSE_STATUS_SUCCESS || result == HSE_STATUS_SUCCESS_AND_KEEP_CONN) {
                status = std::to_string(FECB.dwHttpStatusCode);
            } else if (FECB.dwHttpStatusCode == 200) {
                status = "500";
            }
        }
    }
    // A library that returned "pending" gets no more callbacks: the request ends here.
    Unregister();
    // The body copy is no longer needed once callbacks are refused; shrink_to_fit asks for its
    // memory back.
    FDataBuffer.clear();
    FDataBuffer.shrink_to_fit();
    // Checked after Unregister, so no callback is running while the exception leaves; DoISAPI
    // still calls Terminate.
    if (FConnectionLost) {
        throw EConnectionLost("the client went away during an ISAPI call");
    }
    if (!served) {
        // The server writes a reply itself only when the library never took the request.
        FConnection.Send(FData.AnnounceClose(kISAPIFailureReply));
        status = "500";
    }
    return status;
}

void TISAPIServer::Terminate() {
    // An empty or failed lease gives null, so Terminate then only releases the lease.
    const TSharedLibrary* library = FLease.Library();
    if (library != nullptr) {
        if (auto terminate = library->Function<PFN_TERMINATEEXTENSION>("TerminateExtension")) {
            // Blocks new shared holders and waits for the current ones before TerminateExtension
            // runs.
            std::unique_lock alone(FLease.CallLock());
            terminate(HSE_TERM_MUST_UNLOAD);
        }
    }
    // Ending the lease lowers the manager's lease count, which a waiting FreeAll needs to reach
    // zero.
    FLease.Release();
}

std::shared_ptr<TISAPIServer::TRequestState> TISAPIServer::Find(HCONN connection) {
    return RequestsInProgress().Find<TRequestState>(connection);
}

std::string TISAPIServer::ServerVariable(std::string_view name, bool& known) const {
    const TRequestHeader& request = FData.RequestHeader;
    // A user counts as admitted only when authentication left a name; otherwise REMOTE_USER and
    // AUTH_TYPE are empty but still known.
    const bool admitted = !FData.AuthenticatedUser.empty();
    // known starts true and is cleared only at the end, so each listed name counts as known even
    // when its value is empty.
    known = true;
    if (name == "CONTENT_LENGTH")
        return request.ContentLength;
    if (name == "CONTENT_TYPE")
        return request.ContentType;
    if (name == "GATEWAY_INTERFACE")
        return "ISAPI";
    if (name == "PATH_INFO")
        return FISAPIPathInfo;
    if (name == "PATH_TRANSLATED")
        return FISAPIPathTranslated;
    if (name == "QUERY_STRING")
        return FData.QueryString;
    if (name == "REMOTE_ADDR")
        return FData.RemoteAddr;
    if (name == "REMOTE_HOST")
        return FData.RemoteHost;
    if (name == "REMOTE_IDENT")
        return {};
    if (name == "REQUEST_METHOD")
        return FData.Method;
    if (name == "SCRIPT_NAME")
        return FData.FileName;
    if (name == "SERVER_NAME")
        return FSettings.ServerName;
    if (name == "SERVER_PORT")
        return std::to_string(FSettings.ServerPort);
    if (name == "SERVER_PROTOCOL")
        return "HTTP/1.0 ";
    if (name == "SERVER_SOFTWARE")
        return std::string(kServerSoftware);
    if (name == "HTTP_USER_AGENT")
        return request.UserAgent;
    if (name == "HTTP_COOKIE")
        return request.Cookie;
    if (name == "HTTP_REFERER")
        return request.Referer;
    if (name == "REMOTE_USER")
        return admitted ? FData.AuthenticatedUser : std::string();
    if (name == "AUTH_TYPE")
        return admitted ? request.AuthType : std::string();
    // A password never reaches an extension.
    if (name == "AUTH_PASS")
        return {};
    // An unlisted name makes GetServerVariable fail with a size of 0.
    known = false;
    return {};
}

bool TISAPIServer::Send(std::string_view bytes) {
    // Once a send has failed, later writes fail at once without touching the connection.
    if (FConnectionLost) {
        return false;
    }
    // Every exception becomes the lost flag because Send runs inside callbacks; Execute raises
    // EConnectionLost from that flag after the library returns.
    try {
        FConnection.Send(bytes);
        return true;
    } catch (const EConnectionLost&) {
        FConnectionLost = true;
    } catch (...) {
        FConnectionLost = true;
    }
    return false;
}

// The callbacks run inside the library's C code: no exception may leave them.

BOOL TISAPIServer::GetServerVariable(HCONN hConn, char* lpszVariableName, void* lpvBuffer, DWORD* lpdwSize) {
    try {
        const std::shared_ptr<TRequestState> state = Find(hConn);
        // Null pointers are refused before any lock is taken; a stale or made-up ConnID finds no
        // state.
        if (!state || lpszVariableName == nullptr || lpdwSize == nullptr) {
            return FALSE;
        }
        // Holding the lock for the whole call keeps Unregister from clearing Owner while the value
        // is built and copied.
        std::scoped_lock lock(state->Lock);
        if (state->Owner == nullptr) {
            return FALSE;
        }
        bool known = false;
        const std::string value = state->Owner->ServerVariable(lpszVariableName, known);
        if (!known) {
            *lpdwSize = 0;
            return FALSE;
        }
        // needed counts the terminating NUL: "ISAPI" needs 6 bytes, so a 5-byte buffer gets FALSE
        // with *lpdwSize set to 6 and errno set to ERROR_INSUFFICIENT_BUFFER, and the caller can
        // retry with that size.
        const std::size_t needed = value.size() + 1;
        if (lpvBuffer == nullptr || needed > *lpdwSize) {
            *lpdwSize = ToDWORD(needed);
            errno = ERROR_INSUFFICIENT_BUFFER;
            return FALSE;
        }
        // The NUL is copied too, and the size reported includes it.
        std::memcpy(lpvBuffer, value.c_str(), needed);
        *lpdwSize = ToDWORD(needed);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL TISAPIServer::WriteClient(HCONN ConnID, void* Buffer, DWORD* lpdwBytes, DWORD /*dwReserved*/) {
    try {
        const std::shared_ptr<TRequestState> state = Find(ConnID);
        // A null buffer is accepted only for a zero-byte write, which then sends an empty view.
        if (!state || lpdwBytes == nullptr || (Buffer == nullptr && *lpdwBytes != 0)) {
            return FALSE;
        }
        std::scoped_lock lock(state->Lock);
        if (state->Owner == nullptr) {
            return FALSE;
        }
        // The result says whether the bytes were sent; *lpdwBytes is not changed either way.
        return state->Owner->Send(std::string_view(static_cast<const char*>(Buffer), *lpdwBytes)) ? TRUE
                                                                                                  : FALSE;
    } catch (...) {
        return FALSE;
    }
}

BOOL TISAPIServer::ReadClient(HCONN ConnID, void* lpvBuffer, DWORD* lpdwSize) {
    try {
        const std::shared_ptr<TRequestState> state = Find(ConnID);
        // A zero-size request is refused rather than answered with zero bytes.
        if (!state || lpvBuffer == nullptr || lpdwSize == nullptr || *lpdwSize == 0) {
            return FALSE;
        }
        std::scoped_lock lock(state->Lock);
        TISAPIServer* owner = state->Owner;
        if (owner == nullptr) {
            return FALSE;
        }
        const std::string& body = owner->FData.RequestHeader.Body;
        // position is clamped to the body size, so count cannot go negative, and a read at the end
        // returns TRUE with *lpdwSize 0. Example: for a 60000-byte body at position 49152, a
        // request for 8192 copies 8192 and moves to 57344; the next request for 8192 gets 2656.
        const std::size_t position = std::min(owner->FReadPosition, body.size());
        const std::size_t count = std::min<std::size_t>(*lpdwSize, body.size() - position);
        std::memcpy(lpvBuffer, body.data() + position, count);
        owner->FReadPosition = position + count;
        *lpdwSize = ToDWORD(count);
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

BOOL TISAPIServer::ServerSupportFunction(HCONN hConn, DWORD dwHSERequest, void* lpvBuffer,
                                         DWORD* /*lpdwSize*/, DWORD* lpdwDataType) {
    try {
        const std::shared_ptr<TRequestState> state = Find(hConn);
        if (!state) {
            return FALSE;
        }
        std::scoped_lock lock(state->Lock);
        TISAPIServer* owner = state->Owner;
        if (owner == nullptr) {
            return FALSE;
        }
        // Only the redirect and response-header requests are answered; every other request code
        // returns FALSE.
        switch (dwHSERequest) {
        case HSE_REQ_SEND_URL_REDIRECT_RESP:
            // The redirect writes a complete 302 header with the URL from lpvBuffer as Location,
            // and no body.
            return owner->Send(owner->FData.AnnounceClose(
                       "HTTP/1.0 302\r\nLocation: " + ZeroTerminated(lpvBuffer) + "\r\n\r\n"))
                       ? TRUE
                       : FALSE;
        // lpvBuffer is the status text, "200 OK" when null, and lpdwDataType is read as the
        // NUL-terminated header text. Example: "404 Not Found" with "Content-Type: text/plain\r\n"
        // gives "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n".
        case HSE_REQ_SEND_RESPONSE_HEADER: {
            const std::string status =
                lpvBuffer != nullptr ? ZeroTerminated(lpvBuffer) : std::string("200 OK");
            const std::string header = ZeroTerminated(lpdwDataType);
            std::string text = "HTTP/1.0 " + status + "\r\n" + header;
            text += HeaderCompletion(header);
            return owner->Send(owner->FData.AnnounceClose(text)) ? TRUE : FALSE;
        }
        default:
            return FALSE;
        }
    } catch (...) {
        return FALSE;
    }
}

void DoISAPI(TRequest& request, TDLLManager& manager) {
    // The server lives across both Execute and Terminate; its destructor unregisters once more
    // after Terminate.
    TISAPIServer isapi(request.Data, request.Connection, request.Settings, manager);
    try {
        const std::string status = isapi.Execute();
        request.Reply.LogRequest(status);
    } catch (...) {
        // Terminate runs before the exception is rethrown, so a lost connection still releases the
        // library and its lease.
        isapi.Terminate();
        throw;
    }
    isapi.Terminate();
}

} // namespace Corvantis
