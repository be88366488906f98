/*
 * Implements the in-memory connection. Each send method first records how it was called, then
 * passes its bytes to Append, which applies the abort flag and the LoseAfter budget before adding
 * to the one wire string. Head, Body, Header and StatusLine split that string at the first CR LF
 * CR LF and at CR LF.
 */
#include "tests/support/FakeHttpConnection.h"

#include "platform/StringList.h"

#include <fstream>

namespace Corvantis::Test {

TFakeHttpConnection::TFakeHttpConnection(std::string remoteAddress)
    : FRemoteAddress(std::move(remoteAddress)) {}

// A budget of 5 and 8 bytes appends 5, sets the budget to 0 and throws. Every later non-empty send
// then throws at once.
void TFakeHttpConnection::Append(std::string_view bytes) {
    if (FAborted) {
        throw EConnectionLost("the connection was ended");
    }
    if (bytes.size() > FBudget) {
        FWire.append(bytes.substr(0, FBudget));
        FBudget = 0;
        throw EConnectionLost("the peer is gone");
    }
    FBudget -= bytes.size();
    FWire.append(bytes);
}

void TFakeHttpConnection::Send(std::string_view bytes) {
    Append(bytes);
}

void TFakeHttpConnection::SendHead(std::string_view bytes) {
    // Recorded before Append, so a head cut off by the lost peer still shows in HeldHeads.
    FHeldHeads.emplace_back(bytes);
    Append(bytes);
}

void TFakeHttpConnection::SendShared(std::shared_ptr<const std::string> body) {
    // A null pointer is kept as well, but only a non-null body reaches the wire.
    FSharedSends.push_back(body);
    if (body) {
        Append(*body);
    }
}

void TFakeHttpConnection::SendFile(const std::string& path, std::int64_t offset, std::int64_t length) {
    // Recorded first, so the call is listed even when the read below throws.
    FFileSends.push_back({path, offset, length});
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    if (!in || in.gcount() != static_cast<std::streamsize>(length)) {
        throw EConnectionLost("the file ended before the length announced");
    }
    Append(bytes);
}

std::string TFakeHttpConnection::Head() const {
    const std::size_t end = FWire.find("\r\n\r\n");
    return end == std::string::npos ? FWire : FWire.substr(0, end);
}

std::string TFakeHttpConnection::Body() const {
    const std::size_t end = FWire.find("\r\n\r\n");
    // The +4 skips the empty line. With no empty line the body is empty, not the whole wire.
    return end == std::string::npos ? std::string() : FWire.substr(end + 4);
}

std::string TFakeHttpConnection::Header(std::string_view name) const {
    const std::string head = Head();
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) {
            end = head.size();
        }
        const std::string_view line = std::string_view(head).substr(start, end - start);
        const std::size_t colon = line.find(':');
        // Only the text before the first colon is compared. A status line such as HTTP/1.1 200 OK
        // has no colon and is passed over.
        if (colon != std::string_view::npos && SameText(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
        start = end + 2;
    }
    return {};
}

std::string TFakeHttpConnection::StatusLine() const {
    // With no CR LF, find gives npos and substr returns the whole wire.
    return FWire.substr(0, FWire.find("\r\n"));
}

} // namespace Corvantis::Test
