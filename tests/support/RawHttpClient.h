#pragma once
/// A raw TCP client for end-to-end tests of the servers: it connects, sends bytes exactly as
/// given (in as many pieces as the test likes), and reads what comes back, every step with a
/// deadline.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Corvantis::Test {

/// What a server sent on one connection, split at the end of its header block.
struct TRawReply {
    std::string Raw;             ///< every byte received
    std::string StatusLine;      ///< the first line, without its line end
    std::string Header;          ///< the lines up to the empty line, line ends included
    std::string Body;            ///< what follows the empty line
    bool ClosedByServer = false; ///< the server closed the connection (not the deadline)
    bool Reset = false;          ///< the connection ended with a reset

    /// The value of the first header line `name` (ASCII case ignored), without blanks around it.
    [[nodiscard]] std::string HeaderValue(std::string_view name) const;
};

/// Splits `raw` at the first CR LF CR LF.
[[nodiscard]] TRawReply SplitReply(std::string raw);

class TRawHttpClient {
public:
    TRawHttpClient();
    ~TRawHttpClient();
    TRawHttpClient(const TRawHttpClient&) = delete;
    TRawHttpClient& operator=(const TRawHttpClient&) = delete;

    /// Connects to `address`:`port` (from `localAddress` when given); false when refused or not
    /// done within `deadline`.
    bool Connect(const std::string& address, int port,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5),
                 const std::string& localAddress = {});
    /// Sends all of `bytes`; false on an error or when not done within `deadline`.
    bool Send(std::string_view bytes, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    /// Reads until at least `count` bytes have arrived (since the last read), the server closes,
    /// or `deadline`; what arrived.
    std::string ReadAtLeast(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    /// Reads until the server closes or `deadline` has passed; everything that arrived.
    TRawReply ReadAll(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    /// ReadAll while `bytes` are being sent (a client that keeps sending after its request);
    /// returns once the reading has ended and the sending has ended or failed.
    TRawReply ReadAllWhileSending(std::string_view bytes,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(20));
    /// True when data or the server's close arrive within `deadline` (nothing is read).
    bool WaitReadable(std::chrono::milliseconds deadline);
    /// Ends the sending side (the server reads the end of the request).
    void ShutdownSend();
    void Close();
    /// Closes so that the server sees a reset, not an orderly end.
    void CloseWithReset();

    /// One exchange on a new connection to 127.0.0.1:`port`: send `request`, read until close.
    static TRawReply Exchange(int port, std::string_view request,
                              std::chrono::milliseconds deadline = std::chrono::seconds(20));

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace Corvantis::Test
