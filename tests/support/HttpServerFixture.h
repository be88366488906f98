#pragma once
/// The fixture of the tests that start a real HTTP server thread on 127.0.0.1: a sandbox, the
/// settings the server sees (published anew on request), the HTTP log into a recording sink, and
/// the server, ended within a deadline after each test.

#include "core/Globals.h"
#include "core/logStuff.h"
#include "http/Gateway.h"
#include "http/HTTPServerThrd.h"
#include "platform/Messages.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/SandboxDir.h"
#include "tests/support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>

namespace Corvantis::Test {

class THttpServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FSettings.CacheEnabled = false;
        FSettings.IPAddress = "127.0.0.1";
        FLog = std::make_unique<TLogClass>("", &FSink, WM_HTTPLOG, false, true, 1000, nullptr);
    }

    void TearDown() override {
        if (FServer) {
            RunWithin(
                std::chrono::seconds(30), [this] { FServer.reset(); }, "ending the server");
        }
        FLog.reset();
    }

    /// Makes `FSettings` the ones the servers of this test see from now on.
    void Publish() { FCurrent.store(std::make_shared<const TSettings>(FSettings)); }

    /// A server over the published settings with `gateways`, serving by `processor` when one is
    /// given and reporting errors on `errors`.
    THTTPServerThread& MakeServer(TGatewayTable gateways = {}, TRequestProcessor processor = {},
                                  TErrorSink errors = {}) {
        FServer =
            std::make_unique<THTTPServerThread>([this] { return FCurrent.load(); }, FLog.get(), nullptr,
                                                std::move(gateways), std::move(processor), std::move(errors));
        return *FServer;
    }

    /// Starts `server` on a free port of 127.0.0.1 and returns the port.
    static int StartOnFreePort(THTTPServerThread& server) {
        const TListenResult result = server.Start("0");
        EXPECT_TRUE(result.Ok) << result.Error;
        EXPECT_TRUE(server.Active());
        return server.ListeningPort();
    }

    /// Everything the log has been given so far (the log is flushed on this thread).
    std::string LogText() {
        FLog->Flush();
        return FSink.AllText();
    }

    static std::string Get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.0\r\n\r\n"; }

    TSandboxDir FSandbox;
    TSettings FSettings;
    std::atomic<TSettingsSnapshot> FCurrent;
    TRecordingSink FSink;
    std::unique_ptr<TLogClass> FLog;
    std::unique_ptr<THTTPServerThread> FServer;
};

} // namespace Corvantis::Test
