#pragma once
/// What the gateway tests share: a sandbox laid out as a program folder (docs/, scripts/),
/// settings pointing into it, a request, an in-memory connection and a recorded access log.

#include "core/Globals.h"
#include "http/HTTPHeaders.h"
#include "http/HttpConnection.h"
#include "http/Replies.h"
#include "http/Request.h"
#include "tests/support/FakeHttpConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SandboxDir.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// The lines of a page that a test program or library writes, split at LF.
inline std::vector<std::string> ReportLines(const std::string& page) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < page.size()) {
        const std::size_t end = std::min(page.find('\n', start), page.size());
        lines.push_back(page.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// One request served in memory against settings that point into a sandbox.
class TGatewayBench {
public:
    TGatewayBench() {
        Settings->ProgramDir = Sandbox.Path().string();
        Settings->ServerName = "testhost";
        Settings->ServerPort = 8080;
        Settings->DocRoot = Sandbox.File("docs") + "/";
        Settings->CGIDir = Sandbox.File("scripts") + "/";
        Settings->ISAPIDir = Sandbox.File("scripts") + "/";
        Settings->SSIDirectoriesList = TStringList{Sandbox.File("docs") + "/"};
        std::filesystem::create_directories(Sandbox.File("docs"));
        std::filesystem::create_directories(Sandbox.File("scripts"));
        Data.Method = "GET";
        Data.RemoteAddr = "127.0.0.1";
    }

    /// Writes an executable file (mode 0755) and returns its path.
    std::string WriteProgram(const std::string& relative, const std::string& text) {
        const std::string path = Sandbox.Write(relative, text);
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path;
    }

    /// Copies a built program or library into the sandbox and returns its path there.
    std::string Install(const std::string& from, const std::string& relative) {
        const std::string path = Sandbox.File(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    [[nodiscard]] TServerContext Context() { return TServerContext{Settings, nullptr, &Log.Log()}; }

    TSandboxDir Sandbox;
    std::shared_ptr<TSettings> Settings = std::make_shared<TSettings>();
    THTTPData Data;
    TFakeHttpConnection Connection;
    TLogCapture Log;
};

} // namespace Corvantis::Test
