#pragma once
/// An in-memory HTTP connection for tests of request serving: records every byte sent, how it was
/// sent, and whether the connection was ended; can be told to lose the peer after some bytes.

#include "http/HttpConnection.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Corvantis::Test {

class TFakeHttpConnection : public THttpConnection {
public:
    /// One SendFile call as it was made.
    struct TFileSend {
        std::string Path;
        std::int64_t Offset = 0;
        std::int64_t Length = 0;
    };

    explicit TFakeHttpConnection(std::string remoteAddress = "127.0.0.1");

    void Send(std::string_view bytes) override;
    /// Recorded as a held header, then appended as Send appends it.
    void SendHead(std::string_view bytes) override;
    void SendShared(std::shared_ptr<const std::string> body) override;
    /// Appends the file range read from the disk; raises EConnectionLost when the file is shorter.
    void SendFile(const std::string& path, std::int64_t offset, std::int64_t length) override;
    void AbortConnection() override { FAborted = true; }
    [[nodiscard]] bool Aborted() const override { return FAborted; }
    [[nodiscard]] std::string RemoteAddress() const override { return FRemoteAddress; }

    /// After `bytes` more bytes every send raises EConnectionLost (the peer is gone).
    void LoseAfter(std::size_t bytes) { FBudget = bytes; }

    /// Everything sent, in order.
    [[nodiscard]] const std::string& Wire() const { return FWire; }
    /// The header block of the reply (up to, without, the empty line); the whole wire when none.
    [[nodiscard]] std::string Head() const;
    /// What follows the empty line after the header.
    [[nodiscard]] std::string Body() const;
    /// The value of the first header line named `name` (case ignored); empty when absent.
    [[nodiscard]] std::string Header(std::string_view name) const;
    /// The first line of the reply.
    [[nodiscard]] std::string StatusLine() const;

    /// Every header held for the body after it, in order.
    [[nodiscard]] const std::vector<std::string>& HeldHeads() const { return FHeldHeads; }
    [[nodiscard]] const std::vector<TFileSend>& FileSends() const { return FFileSends; }
    [[nodiscard]] const std::vector<std::shared_ptr<const std::string>>& SharedSends() const {
        return FSharedSends;
    }

private:
    void Append(std::string_view bytes);

    std::string FRemoteAddress;
    std::string FWire;
    std::vector<std::string> FHeldHeads;
    std::vector<TFileSend> FFileSends;
    std::vector<std::shared_ptr<const std::string>> FSharedSends;
    std::size_t FBudget = std::numeric_limits<std::size_t>::max();
    bool FAborted = false;
};

} // namespace Corvantis::Test
