#include "http/RequestHandler.h"

#include "core/Globals.h"
#include "core/Misc.h"
#include "gateways/Gateways.h"
#include "http/HTTPHeaders.h"
#include "http/Replies.h"
#include "http/Security.h"
#include "http/URLMapping.h"

#include <optional>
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

// The dispatch of one request; every step that sends a reply ends it.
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

    const TURLMapping mapping = MapURLToFile(settings, data.URL, "");
    data.URL = mapping.URL;
    data.FileName = mapping.FileName;
    data.PathInfo = mapping.PathInfo;
    THttpReply reply(data, connection, context);

    // The folder redirect comes before every security check. A "." anywhere in the path
    // suppresses it (see HasFileExtension).
    if (!HasFileExtension(data.URL) && !data.URL.ends_with('/')) {
        const TURLMapping folder = MapURLToFile(settings, data.URL, "/");
        if (folder.Mapped() && DirExists(folder.FileName)) {
            reply.SendMoved(data.URL, data.URL + "/");
            return;
        }
    }

    if (settings.UseAddressSecurity &&
        !CheckAddress(settings.AddressSecurityList, data.URL, data.RemoteAddr)) {
        reply.SendAccessDenied();
        return;
    }

    if (settings.UseRealmSecurity && IsRealmProtected(settings.RealmsList, data.URL)) {
        const TRequestHeader& request = data.RequestHeader;
        if (!CheckRealmAuth(settings, data.URL, request.UserName, request.Password)) {
            reply.SendUnauthorized();
            return;
        }
        data.AuthenticatedUser = request.UserName;
    }

    // After the mapping no ".." segment is left, so this refuses names with two dots in a row.
    if (data.FileName.find("..") != std::string::npos) {
        reply.SendForbidden();
        return;
    }

    // The one look at the file; the static replies below send by these facts.
    std::optional<TFileFacts> facts;
    if (mapping.Mapped()) {
        facts = RegularFileFacts(data.FileName);
    }
    if (!facts && mapping.Mapped()) {
        if (!data.FileName.ends_with('/')) {
            data.FileName += '/';
        }
        if (DirExists(data.FileName)) {
            for (int n = 1;; ++n) {
                const std::string word = ExtractWord(settings.DefaultDoc, n, " ,;");
                if (word.empty()) {
                    break;
                }
                if ((facts = RegularFileFacts(data.FileName + word))) {
                    data.FileName += word;
                    break;
                }
            }
        }
    }

    if (!facts) {
        if (data.Method == "PUT") {
            reply.SendNotImplemented();
        } else if (mapping.Mapped() && settings.BrowseDirectories) {
            reply.DoDirectory(data.FileName);
        } else {
            reply.SendNotFoundOrRedirect();
        }
        return;
    }

    // The gateways take an existing file here, before the static replies and whatever the method:
    // an ISAPI library, then (with EnableSSI) a page with server-side includes, then a CGI program
    // or PHP script.
    if (ServeByGateway(data, connection, reply, settings)) {
        return;
    }

    if (data.Method == "GET") {
        reply.DoGet(data.FileName, *facts);
    } else if (data.Method == "HEAD") {
        reply.DoHead(data.FileName, *facts);
    } else if (data.Method == "PUT") {
        reply.SendNotImplemented();
    }
    // Anything else (a POST to a static file, no recognised method) gets no reply and no log line.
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
