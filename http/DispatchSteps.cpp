/*
 * Fills the request's data from the connection and the URL mapping, then answers it through steps
 * that share one TRequest: each returns true once it has sent a reply and false to pass the
 * request on. The steps depend on one another through the request. AnswerMissingFile sets Facts
 * and may append a default document to FileName. ServeGateway and ServeStaticFile then work on
 * that name, and ServeStaticFile dereferences Facts. So ServeStaticFile is only valid after
 * AnswerMissingFile has returned false.
 */
#include "http/DispatchSteps.h"

#include "core/Misc.h"
#include "http/Gateway.h"
#include "http/HTTPHeaders.h"
#include "http/Security.h"

#include <string>

namespace Corvantis {

void MapRequest(TRequest& request) {
    THTTPData& data = request.Data;
    data.RemoteAddr = request.Connection.RemoteAddress();
    // The mapping is asked with an empty suffix here, while RedirectFolder asks again with "/".
    // The data fields are then replaced by the mapping's values, so every later step sees the
    // mapped URL and file name.
    request.Mapping = MapURLToFile(request.Settings, data.URL, "", request.Gateways);
    data.URL = request.Mapping.URL;
    data.FileName = request.Mapping.FileName;
    data.PathInfo = request.Mapping.PathInfo;
}

bool RedirectFolder(TRequest& request) {
    const std::string& url = request.Data.URL;
    // A URL that already ends in "/" is passed on, so the redirect cannot repeat. For example,
    // "/docs" whose "/docs/" maps to a folder gets a 301 to "/docs/", and that request returns
    // false here.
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

bool RefuseByAddress(TRequest& request) {
    const TSettings& settings = request.Settings;
    if (!settings.UseAddressSecurity ||
        CheckAddress(settings.AddressSecurityList, request.Data.URL, request.Data.RemoteAddr)) {
        return false;
    }
    request.Reply.SendAccessDenied();
    return true;
}

bool RefuseByRealm(TRequest& request) {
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
    // Set only for a protected URL with admitted credentials; an unprotected URL leaves
    // AuthenticatedUser as it was.
    data.AuthenticatedUser = header.UserName;
    return false;
}

// After the mapping no ".." segment is left, so this refuses names with two dots in a row.
bool RefuseParentReference(TRequest& request) {
    if (request.Data.FileName.find("..") == std::string::npos) {
        return false;
    }
    request.Reply.SendForbidden();
    return true;
}

bool AnswerMissingFile(TRequest& request) {
    THTTPData& data = request.Data;
    // Only a program or script answers these; without one there is nothing to implement them.
    const bool notImplemented = data.MethodKind == THTTPMethod::Put || data.MethodKind == THTTPMethod::Other;
    // A URL that maps to no file gets no listing and no default document.
    if (!request.Mapping.Mapped()) {
        if (notImplemented) {
            request.Reply.SendNotImplemented();
        } else {
            request.Reply.SendNotFoundOrRedirect();
        }
        return true;
    }
    // Facts takes the result even when it is empty; a regular file ends this step with false, so a
    // later step serves it.
    if ((request.Facts = RegularFileFacts(data.FileName))) {
        return false;
    }
    // The name becomes a folder path before the folder test and the joins. With DefaultDoc
    // "index.html default.htm", ".../docs" becomes ".../docs/", then ".../docs/index.html" is
    // tried, then ".../docs/default.htm". On failure the name keeps the added "/".
    if (!data.FileName.ends_with('/')) {
        data.FileName += '/';
    }
    if (DirExists(data.FileName)) {
        for (int n = 1;; ++n) {
            // Words are counted from 1, split on space, comma or semicolon; the loop stops at the
            // first empty word.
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
    // Reached when the name is no regular file and no default document was found.
    if (notImplemented) {
        request.Reply.SendNotImplemented();
    } else if (request.Settings.BrowseDirectories) {
        request.Reply.DoDirectory(data.FileName);
    } else {
        request.Reply.SendNotFoundOrRedirect();
    }
    return true;
}

bool ServeGateway(TRequest& request) {
    // False when no gateway owns the file, leaving it to ServeStaticFile.
    return ServeByGateway(request);
}

bool ServeStaticFile(TRequest& request) {
    // Returns true for every method, also POST and None where nothing is sent, so the dispatch
    // ends here.
    switch (request.Data.MethodKind) {
    case THTTPMethod::Get:
        request.Reply.DoGet(request.Data.FileName, *request.Facts);
        break;
    case THTTPMethod::Head:
        request.Reply.DoHead(request.Data.FileName, *request.Facts);
        break;
    case THTTPMethod::Put:
    case THTTPMethod::Other:
        request.Reply.SendNotImplemented();
        break;
    case THTTPMethod::Post:
    case THTTPMethod::None:
        break;
    }
    return true;
}

} // namespace Corvantis
