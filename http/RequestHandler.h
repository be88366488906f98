#pragma once
/// Serving one HTTP request: the URL's path split from its query and decoded, then the dispatch —
/// URL mapping, folder redirect, address and realm security, the parent-reference refusal, default
/// documents — to the gateways, the static-file replies, the folder listing or the not-found reply
/// (the steps in DispatchSteps.h). Serving is a function of the request and the settings snapshot;
/// the connection carries the bytes.

#include "http/HttpConnection.h"

namespace Corvantis {

class THTTPData;

/// Run by the connection thread right after the parse: keeps the URL as it came in
/// `data.RequestURI`, splits the query (everything after the first "?") off `data.URL` into
/// `data.QueryString`, undecoded, and URL-decodes the path alone.
/// Raises EConvertError on a bad "%" escape, and when the decoded path or the query holds a NUL or
/// another control character; the caller then sends its read-failure reply.
void PrepareRequestURL(THTTPData& data);

/// Decides and sends the reply to the prepared request in `data` and writes its access log line.
/// Raises what the serving raises (EConnectionLost when the client is gone): the caller's boundary
/// then ends the connection without a further reply or log line. The caller closes the connection
/// afterwards.
void ProcessRequest(THTTPData& data, THttpConnection& connection, const TServerContext& context);

} // namespace Corvantis
