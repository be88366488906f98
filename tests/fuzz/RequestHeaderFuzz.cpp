// Feeds raw received bytes through the header split, the request parse and the reply header
// builder, and checks that the reply header never holds a line break of its own making.

#include "http/HTTPHeaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Corvantis;

namespace {

/// True when every CR in the text is followed by LF and every LF is preceded by CR (no NUL either).
bool OnlyCrLfLineEnds(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) ||
            (c == '\n' && (i == 0 || text[i - 1] != '\r'))) {
            return false;
        }
    }
    return true;
}

} // namespace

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
