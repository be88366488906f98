#pragma once
/// What the HTTP server thread's tests share: the server fixture with a document root holding an
/// index page, and a count of a text's occurrences.

#include "http/HTMLCache.h"
#include "http/HTTPServerThrd.h"
#include "tests/support/HttpServerFixture.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace Corvantis::Test {

inline constexpr std::string_view kIndexPage = "<HTML><BODY>Corvantis test page</BODY></HTML>";
/// A request whose head is whole and whose body (kPendingBody) is still to come: it keeps a
/// connection thread until the body has come.
inline constexpr std::string_view kBodyPending = "GET /index.html HTTP/1.0\r\nContent-Length: 2\r\n\r\n";
inline constexpr std::string_view kPendingBody = "\r\n";

inline std::size_t CountOf(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

class HTTPServerThrd : public THttpServerFixture {
protected:
    void SetUp() override {
        THttpServerFixture::SetUp();
        FSandbox.Write("docs/index.html", kIndexPage);
        FSettings.DocRoot = FSandbox.File("docs");
        Publish();
    }

    THTTPServerThread& MakeServer(TRequestProcessor processor = {}) {
        return THttpServerFixture::MakeServer(TGatewayTable{}, std::move(processor));
    }

    TSettingsProvider Provider() {
        return [this] { return FCurrent.load(); };
    }

    THTMLCache FCache;
};

} // namespace Corvantis::Test
