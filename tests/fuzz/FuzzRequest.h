#pragma once
/// Reads fuzzed bytes as a connection does: through the request reader, once whole and once one
/// byte at a time, which must make the same request.

#include "http/HTTPHeaders.h"
#include "http/RequestReader.h"

#include <cstdlib>
#include <string_view>

namespace Corvantis::Test {

/// Feeds `bytes` into `http` and answers what the reader made of them; aborts when the reader fed
/// one byte at a time answers otherwise or reads another request.
inline TReadResult ReadFuzzedRequest(std::string_view bytes, THTTPData& http) {
    http.Reset();
    TRequestReader reader(http);
    const TReadResult result = reader.Feed(bytes);

    THTTPData piecewise;
    TRequestReader pieces(piecewise);
    TReadResult pieceResult = TReadResult::NeedMore;
    for (const char c : bytes) {
        pieceResult = pieces.Feed(std::string_view(&c, 1));
        if (pieceResult != TReadResult::NeedMore) {
            break;
        }
    }
    if (pieceResult != result) {
        std::abort();
    }
    // Without a Content-Length the body is what came with the header: fed whole that is all the
    // rest, fed bytewise nothing, so the body read bytewise is where the whole one begins.
    if (result == TReadResult::Complete &&
        (piecewise.Method != http.Method || piecewise.URL != http.URL ||
         piecewise.RequestHeader.Lines().Text() != http.RequestHeader.Lines().Text() ||
         !http.RequestHeader.Body.starts_with(piecewise.RequestHeader.Body))) {
        std::abort();
    }
    return result;
}

} // namespace Corvantis::Test
