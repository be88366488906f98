// Feeds raw received bytes through the request reader, the request parse and the reply header
// builder, and checks that the reply header never holds a line break of its own making.

#include "http/HTTPHeaders.h"
#include "tests/fuzz/FuzzChecks.h"
#include "tests/fuzz/FuzzRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Corvantis;

using Corvantis::Test::OnlyCrLfLineEnds;
using Corvantis::Test::ReadFuzzedRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    THTTPData http;
    if (ReadFuzzedRequest(bytes, http) != TReadResult::Complete && http.RequestHeader.Lines().Count() == 0) {
        // Bytes that hold no whole header block still go through the parser, as lines could.
        http.ParseRequest(bytes);
    }

    // Request-derived text in every reply field, as a careless reply could put it there.
    const TRequestHeader& request = http.RequestHeader;
    TResponseHeader& reply = http.ResponseHeader;
    reply.StatusLine = http.Version;
    reply.Date = request.IfModifiedSince;
    reply.Pragma = request.Pragma;
    reply.Location = http.URL;
    reply.WWWAuthenticate = request.AuthType;
    reply.Allow = request.Allow;
    reply.ContentEncoding = request.ContentEncoding;
    reply.ContentLength = request.ContentLength;
    reply.ContentType = request.ContentType;
    reply.Expires = request.Expires;
    reply.LastModified = request.Cookie + request.Body;
    if (!OnlyCrLfLineEnds(http.BuildResponseHeader())) {
        std::abort();
    }

    (void)THTTPData::StrToHTTPDateTime(bytes);
    (void)THTTPData::NormalizeHTTPDate(bytes);
    return 0;
}
