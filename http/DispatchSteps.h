#pragma once
/// The steps of the HTTP dispatch, in the order they are taken: the URL is mapped to its file,
/// then each answering step either sends the reply (true, the dispatch ends) or leaves the
/// request to the next one (false, nothing sent).

#include "http/Request.h"

#include <array>

namespace Corvantis {

/// The peer's address into the request's data, and its URL path (prepared: decoded, without the
/// query) mapped to the local file: the normalised URL, the file name and the path info into the
/// data, the whole mapping into the request.
void MapRequest(TRequest& request);

/// 301 to the URL with a final "/" when the URL has no extension and no final "/" and maps, with
/// the "/", to a folder. Comes before every security check; a "." anywhere in the path suppresses
/// it (see HasFileExtension).
bool RedirectFolder(TRequest& request);
/// 403 when address security is on and refuses the client the URL.
bool RefuseByAddress(TRequest& request);
/// 401 when realm security is on, a realm protects the URL and the credentials are not admitted;
/// an admitted user is recorded in the data (AuthenticatedUser).
bool RefuseByRealm(TRequest& request);
/// 403 when the mapped file name holds two dots in a row.
bool RefuseParentReference(TRequest& request);
/// Finds the file to serve, the mapped one or the first default document of the mapped folder,
/// and takes its facts (into Facts); when there is none: 501 to PUT and to a method other than
/// GET, POST, PUT and HEAD, the folder listing when browsing is on, else the not-found reply (a URL
/// mapped to no file gets no listing).
bool AnswerMissingFile(TRequest& request);
/// The existing file served by the first gateway that owns it; 501 to a method that gateway is not
/// given (see TGateway::AnyMethod).
bool ServeGateway(TRequest& request);
/// The static file by the facts AnswerMissingFile took: GET, HEAD, 501 to PUT and to any other
/// method token. A POST to a static file, and a request without a recognised request line,
/// deliberately get no reply and no log line.
/// Always ends the dispatch.
bool ServeStaticFile(TRequest& request);

/// One answering step of the dispatch.
using TDispatchStep = bool (*)(TRequest& request);

/// The answering steps in their order.
inline constexpr std::array<TDispatchStep, 7> kDispatchSteps = {
    RedirectFolder,    RefuseByAddress, RefuseByRealm,   RefuseParentReference,
    AnswerMissingFile, ServeGateway,    ServeStaticFile,
};

} // namespace Corvantis
