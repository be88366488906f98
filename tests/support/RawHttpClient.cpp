/*
 * Implements the raw client over asio on a single-threaded io_context. Each operation starts one
 * asynchronous call whose handler writes locals captured by reference and sets a done flag.
 * RunUntil then drives the context until that flag is set or the deadline passes. On the deadline
 * it cancels and still waits for the handler, so no handler outlives those locals. ReadAtLeast
 * keeps an end of stream or a reset in TImpl, so later reads stop early and ReadAll can report
 * them.
 */
#include "tests/support/RawHttpClient.h"

#include "platform/StringList.h"

#include <array>
#include <asio.hpp>

namespace Corvantis::Test {

namespace {

/// Runs the context until `done` or `deadline`; on the deadline cancels what is pending and lets
/// the cancelled handlers finish.
void RunUntil(asio::io_context& context, asio::ip::tcp::socket& socket, const bool& done,
              std::chrono::steady_clock::time_point deadline) {
    // A context that ran out of work stays stopped until restarted, and run_one_until would
    // otherwise return at once.
    context.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) {
        context.run_one_until(deadline);
    }
    if (!done) {
        asio::error_code ignored;
        // After cancel the pending handler completes with operation_aborted. That handler sets
        // done, so the unbounded loop below ends.
        socket.cancel(ignored);
        context.restart();
        while (!done) {
            context.run_one();
        }
    }
}

} // namespace

std::string TRawReply::HeaderValue(std::string_view name) const {
    std::size_t start = 0;
    while (start < Header.size()) {
        std::size_t end = Header.find('\n', start);
        if (end == std::string::npos) {
            end = Header.size();
        }
        std::string_view line(Header.data() + start, end - start);
        // Lines may end in LF alone, so a trailing CR is stripped before comparing.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && SameText(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            while (!value.empty() && value.back() == ' ') {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
        start = end + 1;
    }
    return {};
}

TRawReply SplitReply(std::string raw) {
    TRawReply reply;
    reply.Raw = std::move(raw);
    const auto lineEnd = reply.Raw.find("\r\n");
    // With no CR LF, find gives npos and the whole text becomes the status line.
    reply.StatusLine = reply.Raw.substr(0, lineEnd);
    const auto blank = reply.Raw.find("\r\n\r\n");
    if (blank != std::string::npos) {
        // blank + 2 keeps the CR LF of the last header line but not the empty line. The body
        // starts after all four bytes.
        reply.Header = reply.Raw.substr(0, blank + 2);
        reply.Body = reply.Raw.substr(blank + 4);
    } else {
        reply.Header = reply.Raw;
    }
    return reply;
}

struct TRawHttpClient::TImpl {
    // A concurrency hint of 1: the context is only run from the caller's thread.
    asio::io_context Context{1};
    asio::ip::tcp::socket Socket{Context};
    bool PeerClosed = false;
    bool Reset = false;
};

TRawHttpClient::TRawHttpClient() : FImpl(std::make_unique<TImpl>()) {}

TRawHttpClient::~TRawHttpClient() {
    Close();
}

bool TRawHttpClient::Connect(const std::string& address, int port, std::chrono::milliseconds deadline,
                             const std::string& localAddress) {
    asio::error_code error;
    const auto ip = asio::ip::make_address(address, error);
    if (error) {
        return false;
    }
    if (!localAddress.empty()) {
        const auto local = asio::ip::make_address(localAddress, error);
        if (!error) {
            // Opened and bound to port 0 only when a local address is asked for, so the system
            // picks the source port.
            FImpl->Socket.open(local.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
        }
        if (!error) {
            FImpl->Socket.bind(asio::ip::tcp::endpoint(local, 0), error);
        }
        if (error) {
            Close();
            return false;
        }
    }
    bool done = false;
    asio::error_code result = asio::error::timed_out;
    FImpl->Socket.async_connect(asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)),
                                [&](const asio::error_code& e) {
                                    result = e;
                                    done = true;
                                });
    RunUntil(FImpl->Context, FImpl->Socket, done, std::chrono::steady_clock::now() + deadline);
    // At the deadline the handler reports operation_aborted, so a timeout also fails here and
    // closes the socket.
    if (result) {
        Close();
        return false;
    }
    return true;
}

bool TRawHttpClient::Send(std::string_view bytes, std::chrono::milliseconds deadline) {
    if (!FImpl->Socket.is_open()) {
        return false;
    }
    bool done = false;
    asio::error_code result;
    // async_write keeps going until every byte is sent or an error occurs. A deadline cancel
    // leaves result set.
    asio::async_write(FImpl->Socket, asio::buffer(bytes.data(), bytes.size()),
                      [&](const asio::error_code& e, std::size_t) {
                          result = e;
                          done = true;
                      });
    RunUntil(FImpl->Context, FImpl->Socket, done, std::chrono::steady_clock::now() + deadline);
    return !result;
}

std::string TRawHttpClient::ReadAtLeast(std::size_t count, std::chrono::milliseconds deadline) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // One 64 KiB buffer is reused for each read. Since count is only a minimum, one read may bring
    // more than count.
    std::array<char, 64 * 1024> buffer{};
    while (received.size() < count && !FImpl->PeerClosed && FImpl->Socket.is_open() &&
           std::chrono::steady_clock::now() < end) {
        bool done = false;
        asio::error_code result;
        std::size_t got = 0;
        FImpl->Socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& e, std::size_t n) {
            result = e;
            got = n;
            done = true;
        });
        RunUntil(FImpl->Context, FImpl->Socket, done, end);
        // Appended before the error check, so bytes the handler reported are kept.
        received.append(buffer.data(), got);
        // Both eof and reset end this and later reads through PeerClosed. Any other error, such as
        // the deadline cancel, only stops this call.
        if (result == asio::error::eof) {
            FImpl->PeerClosed = true;
        } else if (result == asio::error::connection_reset) {
            FImpl->PeerClosed = true;
            FImpl->Reset = true;
        } else if (result) {
            break;
        }
    }
    return received;
}

TRawReply TRawHttpClient::ReadAll(std::chrono::milliseconds deadline) {
    // npos as count reads until close or deadline, spending the whole deadline on one call.
    std::string raw = ReadAtLeast(std::string::npos, deadline);
    TRawReply reply = SplitReply(std::move(raw));
    reply.ClosedByServer = FImpl->PeerClosed;
    reply.Reset = FImpl->Reset;
    return reply;
}

TRawReply TRawHttpClient::ReadAllWhileSending(std::string_view bytes, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // On a closed socket nothing is started, and sent is already true, so the last RunUntil
    // returns at once.
    bool sent = !FImpl->Socket.is_open();
    if (!sent) {
        asio::async_write(FImpl->Socket, asio::buffer(bytes.data(), bytes.size()),
                          [&](const asio::error_code&, std::size_t) { sent = true; });
    }
    // ReadAll runs the same context, so the pending write moves on while the reply is read.
    TRawReply reply = ReadAll(deadline);
    // The send ends before `sent` and `bytes` go out of scope.
    RunUntil(FImpl->Context, FImpl->Socket, sent, end);
    return reply;
}

bool TRawHttpClient::WaitReadable(std::chrono::milliseconds deadline) {
    if (!FImpl->Socket.is_open()) {
        return false;
    }
    // A peer already known to have closed counts as readable without waiting.
    if (FImpl->PeerClosed) {
        return true;
    }
    bool done = false;
    asio::error_code result;
    FImpl->Socket.async_wait(asio::socket_base::wait_read, [&](const asio::error_code& e) {
        result = e;
        done = true;
    });
    RunUntil(FImpl->Context, FImpl->Socket, done, std::chrono::steady_clock::now() + deadline);
    // A wait cancelled at the deadline reports operation_aborted, so this returns false.
    return !result;
}

void TRawHttpClient::ShutdownSend() {
    asio::error_code ignored;
    FImpl->Socket.shutdown(asio::socket_base::shutdown_send, ignored);
}

void TRawHttpClient::Close() {
    asio::error_code ignored;
    if (FImpl->Socket.is_open()) {
        FImpl->Socket.close(ignored);
    }
}

void TRawHttpClient::CloseWithReset() {
    if (FImpl->Socket.is_open()) {
        asio::error_code ignored;
        // Linger on with a zero timeout makes close drop unsent data and send a reset instead of
        // an orderly end.
        FImpl->Socket.set_option(asio::socket_base::linger(true, 0), ignored);
        FImpl->Socket.close(ignored);
    }
}

TRawReply TRawHttpClient::Exchange(int port, std::string_view request, std::chrono::milliseconds deadline) {
    TRawHttpClient client;
    // A failed connect or send gives an empty reply with both flags false.
    if (!client.Connect("127.0.0.1", port) || !client.Send(request, deadline)) {
        return {};
    }
    return client.ReadAll(deadline);
}

} // namespace Corvantis::Test
