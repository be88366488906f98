/*
 * Splits and decodes the request URL, then serves it by wrapping it in a TRequest, mapping its URL
 * to a file and trying each dispatch step in order until one answers.
 */
#include "http/RequestHandler.h"

#include "core/Misc.h"
#include "http/DispatchSteps.h"
#include "http/HTTPHeaders.h"
#include "platform/Text.h"

#include <string>
#include <string_view>

namespace Corvantis {

namespace {

void Dispatch(THTTPData& data, THttpConnection& connection, const TServerContext& context) {
    TRequest request(data, connection, context);
    if (HasControlCharacter(data.URL)) {
        // Only a prepared request reaches the file system.
        throw EConvertError("control character in the URL");
    }
    MapRequest(request);
    // The first step that returns true has sent the reply; when none does, nothing is sent here.
    for (const TDispatchStep step : kDispatchSteps) {
        if (step(request)) {
            return;
        }
    }
}

} // namespace

void PrepareRequestURL(THTTPData& data) {
    data.RequestURI = data.URL;
    // Only the first "?" splits: for "/a?b?c" the query is "b?c", still undecoded, and the path is
    // "/a".
    const std::size_t question = data.URL.find('?');
    std::string query = question == std::string::npos ? std::string() : data.URL.substr(question + 1);
    if (HasControlCharacter(query)) {
        throw EConvertError("control character in the query");
    }
    // With no "?", substr(0, npos) takes the whole URL as the path.
    std::string path = URLDecode(std::string_view(data.URL).substr(0, question));
    if (HasControlCharacter(path)) {
        throw EConvertError("control character in the URL");
    }
    data.URL = std::move(path);
    data.QueryString = std::move(query);
}

void ProcessRequest(THTTPData& data, THttpConnection& connection, const TServerContext& context) {
    Dispatch(data, connection, context);
}

} // namespace Corvantis
