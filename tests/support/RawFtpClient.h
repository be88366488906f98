#pragma once
/// A raw FTP client for end-to-end tests: sends command lines exactly as given and reads the
/// server's reply lines, opens passive data connections, every step with a deadline.

#include "tests/support/RawHttpClient.h"

#include <chrono>
#include <string>
#include <string_view>

namespace Corvantis::Test {

class TRawFtpClient {
public:
    /// Connects to `address`:`port` and reads the greeting (see Greeting).
    bool Connect(int port, const std::string& address = "127.0.0.1");
    /// The first line the server sent.
    [[nodiscard]] const std::string& Greeting() const { return FGreeting; }
    /// The next reply line without its CR LF; empty when none came within `deadline`.
    std::string ReadReply(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    /// Sends `line` and CR LF as given, then reads the reply.
    std::string Command(std::string_view line);
    /// Sends raw bytes (no line end added).
    bool SendRaw(std::string_view bytes);
    /// USER and PASS; true when the login was accepted.
    bool Login(const std::string& user, const std::string& password);
    /// PASV; the data port announced, 0 when refused.
    int Pasv();
    /// True when the server closed the control connection within `deadline`.
    bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    /// Passive download: PASV, `command`, the data until the server closes it. `reply150` and
    /// `closing` get the two replies.
    std::string Retrieve(const std::string& command, std::string* reply150 = nullptr,
                         std::string* closing = nullptr);
    /// Passive upload of `data` with `command`; the closing reply (or the refusal).
    std::string Store(const std::string& command, std::string_view data);

    [[nodiscard]] TRawHttpClient& Control() { return FControl; }

private:
    TRawHttpClient FControl;
    std::string FPending;
    std::string FGreeting;
};

} // namespace Corvantis::Test
