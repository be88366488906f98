// Feeds raw received bytes through the request reader, the URL preparation and the whole dispatch
// over an in-memory connection and a small served tree, and checks what no request may achieve:
// a reply header line break of its own making, a file from outside the served folders, a realm
// file without the realm's login, a listing that an address rule refuses, a control character
// in the URL the dispatch worked on.

#include "core/Globals.h"
#include "core/Misc.h"
#include "core/PathNames.h"
#include "gateways/DLLMgr.h"
#include "gateways/Gateways.h"
#include "http/HTMLCache.h"
#include "http/HTTPHeaders.h"
#include "http/RequestHandler.h"
#include "http/URLMapping.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzChecks.h"
#include "tests/fuzz/FuzzRequest.h"
#include "tests/support/FakeHttpConnection.h"
#include "tests/support/SandboxDir.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

using namespace Corvantis;
using Corvantis::Test::OnlyCrLfLineEnds;
using Corvantis::Test::ReadFuzzedRequest;

namespace {

// The marks hold a control character, which no URL echoed into a reply can carry.
constexpr std::string_view kOutsideMark = "\x01OUTSIDE\x01";
constexpr std::string_view kRealmMark = "\x01REALM\x01";
// A page echoes URLs HTML-escaped, so only a real listing has this heading in its body.
constexpr std::string_view kRefusedListing = "<H1>Index of /sub/ </H1>";

/// The served tree, made once: a document root with a realm folder and a folder that only
/// 10.x clients may list, an alias folder, empty gateway folders (no program ever runs), and a
/// file beside them that no URL may reach.
struct TServedTree {
    Test::TSandboxDir Sandbox;
    TServerContext Context;
    THTMLCache Cache;
    TDLLManager Libraries;
    TGatewayTable Gateways = MakeGateways(Libraries);
    std::array<std::string, 4> Folders;

    TServedTree() {
        Sandbox.Write("docs/index.html", "index");
        Sandbox.Write("docs/a.txt", "hello");
        Sandbox.Write("docs/a+b.txt", "plus");
        Sandbox.Write("docs/secret/x.html", kRealmMark);
        Sandbox.Write("docs/secret/index.html", kRealmMark);
        Sandbox.Write("docs/sub/100%.txt", "percent");
        Sandbox.Write("images/a.gif", "GIF");
        Sandbox.Write("imagesa.gif", kOutsideMark);
        Sandbox.Write("outside.txt", kOutsideMark);
        std::filesystem::create_directories(Sandbox.File("cgi"));
        std::filesystem::create_directories(Sandbox.File("isapi"));
        Folders = {Sandbox.File("docs"), Sandbox.File("images"), Sandbox.File("cgi"), Sandbox.File("isapi")};

        auto settings = std::make_shared<TSettings>();
        settings->DocRoot = Folders[0];
        settings->AliasList = {"/img/=" + Folders[1] + "/", "/pic=" + Folders[1]};
        settings->CGIAlias = "/scripts/";
        settings->CGIDir = Folders[2] + "/";
        settings->ISAPIAlias = "/isapi/";
        settings->ISAPIDir = Folders[3] + "/";
        settings->MIMEList = {"txt=text/plain", "html=text/html", "gif=image/gif"};
        settings->DefaultDoc = "index.html";
        settings->BrowseDirectories = true;
        settings->TableLayout = true;
        settings->EnableSSI = false;
        settings->CacheEnabled = true;
        settings->UseRealmSecurity = true;
        settings->RealmsList = {"bob=/secret"};
        settings->UsersList = {"bob=pw"};
        settings->UseAddressSecurity = true;
        settings->AddressSecurityList = {"/sub/=10."};
        Cache.SetMaxSize(64 * 1024);
        Context = {std::move(settings), &Cache, nullptr, &Gateways};
    }

    [[nodiscard]] bool InsideAServedFolder(const std::string& fileName) const {
        const std::string resolved = NormalizeLocalPath(fileName);
        for (const std::string& folder : Folders) {
            if (IsInsideFolder(resolved, folder)) {
                return true;
            }
        }
        return false;
    }
};

TServedTree& Tree() {
    static TServedTree tree;
    return tree;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TServedTree& tree = Tree();
    THTTPData http;
    if (ReadFuzzedRequest(bytes, http) != TReadResult::Complete) {
        return 0; // a connection answers with the read-failure reply or waits; nothing is served
    }
    try {
        PrepareRequestURL(http);
    } catch (const EConvertError&) {
        return 0; // the read-failure reply; nothing is served
    }

    Test::TFakeHttpConnection connection;
    try {
        ProcessRequest(http, connection, tree.Context);
    } catch (const EConnectionLost&) {
        return 0; // the connection ends without a further reply
    }

    const std::string_view wire = connection.Wire();
    const std::size_t headEnd = wire.find("\r\n\r\n");
    const std::string_view head = wire.substr(0, headEnd);
    const std::string_view body =
        headEnd == std::string_view::npos ? std::string_view() : wire.substr(headEnd);
    if (!OnlyCrLfLineEnds(head) || HasControlCharacter(http.URL)) {
        std::abort();
    }
    if (wire.find(kOutsideMark) != std::string_view::npos) {
        std::abort();
    }
    if (wire.find(kRealmMark) != std::string_view::npos && http.AuthenticatedUser != "bob") {
        std::abort();
    }
    if (body.find(kRefusedListing) != std::string_view::npos) {
        std::abort();
    }
    if (!http.FileName.empty() && !tree.InsideAServedFolder(http.FileName)) {
        std::abort();
    }
    return 0;
}
