#pragma once
/// The product web server of the update check's tests: routes of answers (whole, stalled, silent or
/// trickled byte by byte), served from the user-interface thread's event loop, and a product page.

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// One answer of the product server.
struct TRoute {
    TRoute() = default;
    TRoute(int status, std::string reason, std::string body = {}, std::vector<std::string> headers = {})
        : Status(status), Reason(std::move(reason)), Body(std::move(body)), Headers(std::move(headers)) {}
    /// A route that reads the request and never answers.
    static TRoute Silent() {
        TRoute route;
        route.NeverAnswer = true;
        return route;
    }

    int Status = 200;
    std::string Reason = "OK";
    std::string Body;
    std::vector<std::string> Headers;
    bool AnnounceLength = true;
    /// Send the head and this many bytes of the body, then hold the connection open.
    std::size_t StallAfter = std::string::npos;
    /// Read the request and never answer.
    bool NeverAnswer = false;
    /// Send the body one byte at a time, one every this many milliseconds.
    int TrickleMs = 0;
};

/// The product web server of a test: HTTP/1.x on 127.0.0.1, one request per connection, served
/// from the user-interface thread's event loop (which the modal windows keep running).
class TProductServer {
public:
    TProductServer() {
        FServer.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&FServer, &QTcpServer::newConnection, &FServer, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Serve(*socket); });
            }
        });
    }
    [[nodiscard]] int Port() const { return FServer.serverPort(); }
    [[nodiscard]] std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }
    std::map<std::string, TRoute> Routes;
    /// The request heads received, in order.
    std::vector<std::string> Requests;

    [[nodiscard]] std::size_t RequestsFor(const std::string& path) const {
        std::size_t count = 0;
        for (const auto& request : Requests) {
            count += request.rfind("GET " + path + " ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    void Serve(QTcpSocket& socket) {
        QByteArray& buffer = FBuffers[&socket];
        buffer += socket.readAll();
        const auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0 || socket.property("served").toBool()) {
            return;
        }
        socket.setProperty("served", true);
        const std::string head = buffer.left(end).toStdString();
        Requests.push_back(head);
        std::string target = head.substr(4, head.find(' ', 4) - 4);
        // A request through a proxy names the whole address.
        if (target.rfind("http://", 0) == 0) {
            target = target.substr(target.find('/', 7));
        }
        const auto found = Routes.find(target);
        const TRoute route = found != Routes.end() ? found->second : TRoute(404, "Not Found", "no such page");
        if (route.NeverAnswer) {
            return;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(route.Status) + " " + route.Reason + "\r\n";
        for (const auto& header : route.Headers) {
            reply += header + "\r\n";
        }
        if (route.AnnounceLength) {
            reply += "Content-Length: " + std::to_string(route.Body.size()) + "\r\n";
        }
        reply += "Connection: close\r\n\r\n";
        if (route.TrickleMs > 0) {
            socket.write(reply.data(), static_cast<qint64>(reply.size()));
            auto* timer = new QTimer(&socket);
            QObject::connect(timer, &QTimer::timeout, &socket,
                             [&socket, timer, body = route.Body, sent = 0U]() mutable {
                                 if (sent < body.size()) {
                                     socket.write(&body[sent++], 1);
                                 } else {
                                     timer->stop();
                                     socket.disconnectFromHost();
                                 }
                             });
            timer->start(route.TrickleMs);
            return;
        }
        reply += route.Body.substr(0, route.StallAfter);
        socket.write(reply.data(), static_cast<qint64>(reply.size()));
        if (route.StallAfter == std::string::npos) {
            socket.disconnectFromHost();
        }
    }

    QTcpServer FServer;
    std::map<QTcpSocket*, QByteArray> FBuffers;
};

/// A product page with the tags of a version and its download address.
inline std::string ProductPage(const std::string& version, const std::string& download,
                               const std::string& extra = "") {
    return "<html><head>\r\n<META HTTP-EQUIV=\"ody-product\" CONTENT=\"ODY Corvantis\">\r\n"
           "<META HTTP-EQUIV=\"ody-version\" CONTENT=\"" +
           version +
           "\">\r\n"
           "<META HTTP-EQUIV=\"ody-date\" CONTENT=\"Feb 03, 2001\">\r\n"
           "<META HTTP-EQUIV=\"ody-download\" CONTENT=\"" +
           download +
           "\">\r\n"
           "<META HTTP-EQUIV=\"ody-params\" CONTENT=\"--silent\">\r\n" +
           extra + "</head><body>Corvantis</body></html>\r\n";
}

} // namespace Corvantis::Test
