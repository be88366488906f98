// A gibibyte of program output through the real HTTP server on 127.0.0.1: it arrives whole, while
// the server's memory stays within a small bound, also for eight such requests at once.

#include "core/Globals.h"
#include "gateways/DLLMgr.h"
#include "gateways/Gateways.h"
#include "tests/support/HttpServerFixture.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/ResidentSize.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace Corvantis {
namespace {

using namespace std::chrono_literals;
using Corvantis::Test::TRawHttpClient;

constexpr std::int64_t kOutputBytes = std::int64_t{1} << 30;
constexpr long long kGrowthBoundKiB = 16 * 1024;
/// The line the program repeats (tests/support/CGIPattern.cpp).
constexpr std::string_view kLine = "Corvantis passes on the output of a program while it runs.\n";

/// A checksum of a byte stream in whatever pieces it comes: the stream's 8-byte words folded in
/// order, then the bytes of the last partial word.
class TStreamChecksum {
public:
    void Feed(std::string_view bytes) {
        FSize += static_cast<std::int64_t>(bytes.size());
        if (FCarry > 0) {
            const std::size_t take = std::min(bytes.size(), sizeof FWord - FCarry);
            std::memcpy(FWord + FCarry, bytes.data(), take);
            FCarry += take;
            bytes.remove_prefix(take);
            if (FCarry < sizeof FWord) {
                return;
            }
            Fold(FWord);
            FCarry = 0;
        }
        while (bytes.size() >= sizeof FWord) {
            Fold(bytes.data());
            bytes.remove_prefix(sizeof FWord);
        }
        std::memcpy(FWord, bytes.data(), bytes.size());
        FCarry = bytes.size();
    }

    [[nodiscard]] std::uint64_t Value() const {
        std::uint64_t hash = FHash;
        for (std::size_t i = 0; i < FCarry; ++i) {
            hash = (hash ^ static_cast<unsigned char>(FWord[i])) * kPrime;
        }
        return hash;
    }
    [[nodiscard]] std::int64_t Size() const { return FSize; }

private:
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;

    void Fold(const char* bytes) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        FHash = (FHash ^ word) * kPrime;
    }

    std::uint64_t FHash = 0xcbf29ce484222325ULL;
    char FWord[8] = {};
    std::size_t FCarry = 0;
    std::int64_t FSize = 0;
};

/// The checksum of what the program writes: kLine repeated, cut at kOutputBytes.
TStreamChecksum ExpectedChecksum() {
    std::string block;
    while (block.size() < 65536) {
        block += kLine;
    }
    TStreamChecksum checksum;
    for (std::int64_t left = kOutputBytes; left > 0;) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
        checksum.Feed(std::string_view(block).substr(0, piece));
        left -= static_cast<std::int64_t>(piece);
    }
    return checksum;
}

/// What a client saw of one request: the header block and the checksum of the body.
struct TStreamedReply {
    std::string Header;
    TStreamChecksum Body;
};

/// GET `path` from 127.0.0.1:`port`, the body checked as it comes and never kept; a plain
/// blocking socket, so that the client costs little beside the server.
TStreamedReply Fetch(int port, const std::string& path) {
    TStreamedReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return reply;
    }
    const timeval patience{20, 0}; // no byte for this long ends the reading
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::vector<char> buffer(256 * 1024);
        bool inBody = false;
        for (;;) {
            const ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                break;
            }
            std::string_view piece(buffer.data(), static_cast<std::size_t>(count));
            if (!inBody) {
                reply.Header.append(piece);
                const std::size_t end = reply.Header.find("\r\n\r\n");
                if (end == std::string::npos) {
                    continue;
                }
                inBody = true;
                piece = std::string_view(reply.Header).substr(end + 4);
                reply.Body.Feed(piece);
                reply.Header.resize(end + 2);
                continue;
            }
            reply.Body.Feed(piece);
        }
    }
    ::close(fd);
    return reply;
}

class CGILargeOutput : public Corvantis::Test::THttpServerFixture {
protected:
    void SetUp() override {
        THttpServerFixture::SetUp();
        FSettings.ProgramDir = FSandbox.Path().string();
        FSettings.DocRoot = FSandbox.File("docs") + "/";
        FSettings.CGIDir = FSandbox.File("scripts") + "/";
        FSettings.MaxThreads = 8;
        FSandbox.Write("docs/index.html", "index");
        std::filesystem::create_directories(FSandbox.File("scripts"));
        std::filesystem::copy_file(CORVANTIS_CGIPATTERN, FSandbox.File("scripts/pattern.exe"));
    }

    TDLLManager FLibraries;
};

TEST_F(CGILargeOutput, ArrivesWholeOnceAndEightTimesAtOnceWithinAFewMiBOfMemory) {
    if (!Corvantis::Test::kResidentSizeTellsMemoryGivenBack) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    }
    Publish();
    const int port = StartOnFreePort(MakeServer(MakeGateways(FLibraries)));
    const TStreamChecksum expected = ExpectedChecksum();
    const std::string path = "/scripts/pattern.exe?" + std::to_string(kOutputBytes);
    // Warm: the server's threads and buffers exist before the memory is taken.
    EXPECT_EQ(TRawHttpClient::Exchange(port, Get("/index.html")).Body, "index");
    const long long before = Corvantis::Test::ProcessStatusKiB("VmRSS");

    for (const int clients : {1, 8}) {
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::future<TStreamedReply>> replies;
        for (int i = 0; i < clients; ++i) {
            replies.push_back(std::async(std::launch::async, [port, &path] { return Fetch(port, path); }));
        }
        for (auto& pending : replies) {
            const TStreamedReply reply = pending.get();
            EXPECT_TRUE(reply.Header.starts_with("HTTP/1.0 200 OK\r\n")) << reply.Header;
            EXPECT_EQ(reply.Header.find("Content-Length"), std::string::npos) << reply.Header;
            EXPECT_EQ(reply.Body.Size(), expected.Size()) << clients << " at once";
            EXPECT_EQ(reply.Body.Value(), expected.Value()) << clients << " at once";
        }
        const long long peak = Corvantis::Test::ProcessStatusKiB("VmHWM");
        std::cout << clients << " x 1 GiB in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           started)
                         .count()
                  << " ms; resident " << before / 1024 << " MiB before, peak " << peak / 1024 << " MiB\n";
        EXPECT_LE(peak - before, kGrowthBoundKiB)
            << clients << " at once: " << before << " KiB before, peak " << peak << " KiB";
    }
    ASSERT_TRUE(Corvantis::Test::WaitFor([this] { return FServer->ActiveThreadCount() == 0; }, 10s));
    const std::string log = LogText();
    EXPECT_NE(log.find("\"" + path + "\" 200 OK " + std::to_string(kOutputBytes)), std::string::npos) << log;
}

} // namespace
} // namespace Corvantis
