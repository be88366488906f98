/*
 * Drives an FTP session over one raw control connection. Replies are read line by line from
 * FPending, which keeps any bytes past the current line for the next call. Pasv parses the data
 * port from the 227 reply. Retrieve and Store connect a second client to that port before sending
 * their command, so the data connection exists when the server answers 150.
 */
#include "tests/support/RawFtpClient.h"

namespace Corvantis::Test {

bool TRawFtpClient::Connect(int port, const std::string& address) {
    if (!FControl.Connect(address, port)) {
        return false;
    }
    // Connect succeeds only when a greeting line arrives within the default deadline.
    FGreeting = ReadReply();
    return !FGreeting.empty();
}

std::string TRawFtpClient::ReadReply(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Buffered lines are handed out before the socket is read again, so two replies that
        // arrive in one read come back one per call.
        const auto lineEnd = FPending.find("\r\n");
        if (lineEnd != std::string::npos) {
            std::string line = FPending.substr(0, lineEnd);
            FPending.erase(0, lineEnd + 2);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        // An empty read means the server closed or time ran out. Any partial line stays in
        // FPending.
        const std::string more = FControl.ReadAtLeast(1, left);
        if (more.empty()) {
            return {};
        }
        FPending += more;
    }
}

bool TRawFtpClient::SendRaw(std::string_view bytes) {
    return FControl.Send(bytes);
}

std::string TRawFtpClient::Command(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    if (!FControl.Send(bytes)) {
        return {};
    }
    return ReadReply();
}

bool TRawFtpClient::Login(const std::string& user, const std::string& password) {
    // The && stops after a USER reply other than 331, so PASS is then never sent.
    return Command("USER " + user).starts_with("331") && Command("PASS " + password).starts_with("230");
}

int TRawFtpClient::Pasv() {
    const std::string reply = Command("PASV");
    const auto open = reply.find('(');
    const auto close = reply.find(')');
    if (!reply.starts_with("227") || open == std::string::npos || close == std::string::npos) {
        return 0;
    }
    // For (127,0,0,1,195,80) this gives 195*256+80 = 50000. The first four numbers are not used.
    int numbers[6] = {};
    int index = 0;
    for (std::size_t i = open + 1; i < close && index < 6; ++i) {
        if (reply[i] == ',') {
            ++index;
        } else {
            numbers[index] = numbers[index] * 10 + (reply[i] - '0');
        }
    }
    return numbers[4] * 256 + numbers[5];
}

bool TRawFtpClient::WaitClosed(std::chrono::milliseconds deadline) {
    return FControl.ReadAll(deadline).ClosedByServer;
}

std::string TRawFtpClient::Retrieve(const std::string& command, std::string* reply150, std::string* closing) {
    const int port = Pasv();
    TRawHttpClient data;
    if (port == 0 || !data.Connect("127.0.0.1", port)) {
        return {};
    }
    const std::string first = Command(command);
    if (reply150 != nullptr) {
        *reply150 = first;
    }
    if (!first.starts_with("150")) {
        return {};
    }
    // Reads the data until the server closes it, then reads the closing reply on the control
    // connection.
    std::string bytes = data.ReadAll().Raw;
    const std::string last = ReadReply();
    if (closing != nullptr) {
        *closing = last;
    }
    return bytes;
}

std::string TRawFtpClient::Store(const std::string& command, std::string_view bytes) {
    const int port = Pasv();
    TRawHttpClient data;
    if (port == 0 || !data.Connect("127.0.0.1", port)) {
        return {};
    }
    std::string first = Command(command);
    if (!first.starts_with("150")) {
        return first;
    }
    if (!bytes.empty()) {
        (void)data.Send(bytes);
    }
    // Closing the data connection marks the upload's end, so it must come before the final reply
    // is read.
    data.Close();
    return ReadReply();
}

} // namespace Corvantis::Test
