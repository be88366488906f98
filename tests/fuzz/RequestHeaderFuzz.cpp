// Feeds raw received bytes through the header split, the request parse and the reply header
// builder, and checks that the reply header never holds a line break of its own making.

#include "http/HTTPHeaders.h"
#include "tests/fuzz/FuzzChecks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Corvantis;

using Corvantis::Test::OnlyCrLfLineEnds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    THTTPData http;
    http.Reset();
    if (const auto split = SplitRequest(bytes)) {
        if (split->BodyOffset > bytes.size() || split->HeaderText.size() >= split->BodyOffset ||
            !bytes.starts_with(split->HeaderText)) {
            std::abort();
        }
        http.RequestHeader.SetText(split->HeaderText);
        http.RequestHeader.Body = bytes.substr(split->BodyOffset);
    } else {
        http.RequestHeader.SetText(bytes);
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
