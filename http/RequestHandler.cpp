#include "http/RequestHandler.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "http/Gateway.h"
#include "http/HTTPHeaders.h"
#include "http/Replies.h"
#include "http/Security.h"
#include "http/URLMapping.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Corvantis {

namespace {

bool HasControlCharacter(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// One request on its way through the dispatch: each step below either answers it (true) or
// leaves it to the next.
struct TDispatch {
    THTTPData& Data;
    THttpConnection& Connection;
    const TSettings& Settings;
    std::span<const TGateway> Gateways;
    TURLMapping Mapping;
    THttpReply Reply;
    std::optional<TFileFacts> Facts; ///< the one look at the file; the static replies send by it
};

// The folder redirect comes before every security check. A "." anywhere in the path suppresses
// it (see HasFileExtension).
bool RedirectFolder(TDispatch& request) {
    const std::string& url = request.Data.URL;
    if (HasFileExtension(url) || url.ends_with('/')) {
        return false;
    }
    const TURLMapping folder = MapURLToFile(request.Settings, url, "/", request.Gateways);
    if (!folder.Mapped() || !DirExists(folder.FileName)) {
        return false;
    }
    request.Reply.SendMoved(url, url + "/");
    return true;
}

bool RefuseByAddress(TDispatch& request) {
    const TSettings& settings = request.Settings;
    if (!settings.UseAddressSecurity ||
        CheckAddress(settings.AddressSecurityList, request.Data.URL, request.Data.RemoteAddr)) {
        return false;
    }
    request.Reply.SendAccessDenied();
    return true;
}

bool RefuseByRealm(TDispatch& request) {
    const TSettings& settings = request.Settings;
    THTTPData& data = request.Data;
    if (!settings.UseRealmSecurity || !IsRealmProtected(settings.RealmsList, data.URL)) {
        return false;
    }
    const TRequestHeader& header = data.RequestHeader;
    if (!CheckRealmAuth(settings, data.URL, header.UserName, header.Password)) {
        request.Reply.SendUnauthorized();
        return true;
    }
    data.AuthenticatedUser = header.UserName;
    return false;
}

// After the mapping no ".." segment is left, so this refuses names with two dots in a row.
bool RefuseParentReference(TDispatch& request) {
    if (request.Data.FileName.find("..") == std::string::npos) {
        return false;
    }
    request.Reply.SendForbidden();
    return true;
}

// The mapped file, or the first default document of the mapped folder; answers when there is
// neither: 501 for PUT, the folder listing, or the not-found reply.
bool AnswerMissingFile(TDispatch& request) {
    THTTPData& data = request.Data;
    if (!request.Mapping.Mapped()) {
        if (data.Method == "PUT") {
            request.Reply.SendNotImplemented();
        } else {
            request.Reply.SendNotFoundOrRedirect();
        }
        return true;
    }
    if ((request.Facts = RegularFileFacts(data.FileName))) {
        return false;
    }
    if (!data.FileName.ends_with('/')) {
        data.FileName += '/';
    }
    if (DirExists(data.FileName)) {
        for (int n = 1;; ++n) {
            const std::string word = ExtractWord(request.Settings.DefaultDoc, n, " ,;");
            if (word.empty()) {
                break;
            }
            if ((request.Facts = RegularFileFacts(data.FileName + word))) {
                data.FileName += word;
                return false;
            }
        }
    }
    if (data.Method == "PUT") {
        request.Reply.SendNotImplemented();
    } else if (request.Settings.BrowseDirectories) {
        request.Reply.DoDirectory(data.FileName);
    } else {
        request.Reply.SendNotFoundOrRedirect();
    }
    return true;
}

// The gateways take an existing file before the static replies and whatever the method.
bool ServeGateway(TDispatch& request) {
    return ServeByGateway(request.Gateways, request.Data, request.Connection, request.Reply,
                          request.Settings);
}

// Anything but GET, HEAD and PUT (a POST to a static file, no recognised method) gets no reply
// and no log line.
bool ServeStaticFile(TDispatch& request) {
    const std::string& method = request.Data.Method;
    if (method == "GET") {
        request.Reply.DoGet(request.Data.FileName, *request.Facts);
    } else if (method == "HEAD") {
        request.Reply.DoHead(request.Data.FileName, *request.Facts);
    } else if (method == "PUT") {
        request.Reply.SendNotImplemented();
    }
    return true;
}

void Dispatch(THTTPData& data, THttpConnection& connection, const TServerContext& context) {
    if (!context.Settings) {
        throw std::logic_error("a request served without settings");
    }
    const TSettings& settings = *context.Settings;
    if (HasControlCharacter(data.URL)) {
        // Only a prepared request reaches the file system.
        throw EConvertError("control character in the URL");
    }
    data.RemoteAddr = connection.RemoteAddress();
    const std::span<const TGateway> gateways = context.Gateways != nullptr
                                                   ? std::span<const TGateway>(*context.Gateways)
                                                   : std::span<const TGateway>();
    TURLMapping mapping = MapURLToFile(settings, data.URL, "", gateways);
    data.URL = mapping.URL;
    data.FileName = mapping.FileName;
    data.PathInfo = mapping.PathInfo;
    TDispatch request{data,        connection,         settings,
                      gateways,    std::move(mapping), THttpReply(data, connection, context),
                      std::nullopt};
    for (bool (*step)(TDispatch&) : {RedirectFolder, RefuseByAddress, RefuseByRealm, RefuseParentReference,
                                     AnswerMissingFile, ServeGateway, ServeStaticFile}) {
        if (step(request)) {
            return;
        }
    }
}

} // namespace

void PrepareRequestURL(THTTPData& data) {
    const std::size_t question = data.URL.find('?');
    std::string query = question == std::string::npos ? std::string() : data.URL.substr(question + 1);
    if (HasControlCharacter(query)) {
        throw EConvertError("control character in the query");
    }
    std::string path = URLDecode(std::string_view(data.URL).substr(0, question));
    if (HasControlCharacter(path)) {
        throw EConvertError("control character in the URL");
    }
    data.URL = std::move(path);
    data.QueryString = std::move(query);
}

void ProcessRequest(THTTPData& data, THttpConnection& connection, const TServerContext& context) {
    try {
        Dispatch(data, connection, context);
    } catch (const EConnectionLost&) {
        connection.AbortConnection();
    } catch (...) {
        // Whatever was sent stays as it is; the connection ends without a reply of its own.
        connection.AbortConnection();
    }
}

} // namespace Corvantis
