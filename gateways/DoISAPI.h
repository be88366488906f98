#pragma once
/// The ISAPI gateway: ISAPI 2.0 extension libraries ("*.dll" ELF shared objects in the ISAPI
/// folder) run inside the server. One TISAPIServer serves one request: it fills the control
/// block, takes the library from the library table, checks its version, calls HttpExtensionProc on
/// the connection thread and answers the library's callbacks, through which the library writes
/// the whole reply. The path functions of the URL mapping are here too.

#include "gateways/DLLMgr.h"
#include "gateways/ISAPI.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

class THTTPData;
class THttpConnection;
struct TRequest;
struct TSettings;

/// How many body bytes the control block carries itself; ReadClient gives the rest.
inline constexpr std::size_t kISAPIDataBufferSize = 49152;
/// What a client gets when the library cannot serve the request at all.
inline constexpr std::string_view kISAPIFailureReply =
    "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>500 Internal "
    "Server "
    "Error</TITLE></HEAD><H2>500 Internal Server Error.<br>Not a valid ISAPI extension.</H2></HTML>";

/// True when the final name of `path` ends with ".dll" (case ignored) and the path lies inside
/// `ISAPIDir` by whole folders. An empty `ISAPIDir` means there is no ISAPI folder.
[[nodiscard]] bool IsISAPIFile(const TSettings& settings, std::string_view path);
/// The path or URL up to and including the first segment ending with ".dll" (case ignored) that is
/// followed by "/", "?" or the end; unchanged when there is none.
[[nodiscard]] std::string ExtractISAPIScript(std::string_view path);
/// What follows ExtractISAPIScript of `url` up to its first "?"; empty when nothing follows.
[[nodiscard]] std::string ExtractISAPIPathInfo(std::string_view url);
/// What follows the first "?" of `url`; empty when there is none.
[[nodiscard]] std::string ExtractISAPIQuery(std::string_view url);

/// One ISAPI request.
class TISAPIServer {
public:
    /// Fills the control block from the request; the library comes from `manager`.
    TISAPIServer(THTTPData& data, THttpConnection& connection, const TSettings& settings,
                 TDLLManager& manager);
    /// Unregisters the request (later callbacks with its ConnID are refused) and lets the library go.
    ~TISAPIServer();
    TISAPIServer(const TISAPIServer&) = delete;
    TISAPIServer& operator=(const TISAPIServer&) = delete;

    /// Runs the library for the request and gives the status text of the log line. A library that
    /// cannot be loaded, lacks an entry point, refuses or wants a later interface gets the 500
    /// reply and "500". Raises EConnectionLost when the client went away during the call.
    [[nodiscard]] std::string Execute();
    /// Calls TerminateExtension with HSE_TERM_MUST_UNLOAD when the library exports it, while no
    /// other request is inside the library.
    void Terminate();

private:
    struct TRequestState;
    static std::shared_ptr<TRequestState> Find(HCONN connection);
    void Unregister();
    static BOOL GetServerVariable(HCONN hConn, char* lpszVariableName, void* lpvBuffer, DWORD* lpdwSize);
    static BOOL WriteClient(HCONN ConnID, void* Buffer, DWORD* lpdwBytes, DWORD dwReserved);
    static BOOL ReadClient(HCONN ConnID, void* lpvBuffer, DWORD* lpdwSize);
    static BOOL ServerSupportFunction(HCONN hConn, DWORD dwHSERequest, void* lpvBuffer, DWORD* lpdwSize,
                                      DWORD* lpdwDataType);

    [[nodiscard]] std::string ServerVariable(std::string_view name, bool& known) const;
    bool Send(std::string_view bytes);

    THTTPData& FData;
    THttpConnection& FConnection;
    const TSettings& FSettings;
    TDLLManager& FManager;
    TDLLLease FLease;
    std::shared_ptr<TRequestState> FState;
    EXTENSION_CONTROL_BLOCK FECB{};
    HSE_VERSION_INFO FVersionInfo{};
    std::string FISAPIMethod;
    std::string FISAPIQueryString;
    std::string FISAPIPathInfo;
    std::string FISAPIPathTranslated;
    std::string FContentType;
    std::vector<unsigned char> FDataBuffer;
    std::size_t FReadPosition = 0; ///< the next body byte ReadClient gives
    bool FConnectionLost = false;
};

/// The ISAPI hand-over of the dispatch: Execute, the log line with its status, then Terminate, in
/// every case. The library comes from `manager`.
void DoISAPI(TRequest& request, TDLLManager& manager);

} // namespace Corvantis
