#pragma once
/// The program's window messages as Qt events: each message number of platform/Messages.h is an
/// event type of its own, delivered to the receiving window on the user-interface thread. "Post"
/// queues the event from any thread; "send" delivers it at once on the user-interface thread.

#include "platform/MessageSink.h"

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <string>

namespace Corvantis {

/// A window message with its two parameters.
class TWindowMessageEvent : public QEvent {
public:
    TWindowMessageEvent(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam);

    [[nodiscard]] std::uint32_t Msg() const { return FMsg; }
    [[nodiscard]] std::intptr_t WParam() const { return FWParam; }
    [[nodiscard]] std::intptr_t LParam() const { return FLParam; }
    /// For a message whose LParam points to a text (the log messages): that text.
    [[nodiscard]] const std::string& TextParam() const;

private:
    std::uint32_t FMsg;
    std::intptr_t FWParam;
    std::intptr_t FLParam;
};

/// The event type that carries message `msg` (QEvent::User + msg).
[[nodiscard]] QEvent::Type WindowMessageEventType(std::uint32_t msg);
/// The message number of an event type made by WindowMessageEventType; 0 for any other type.
[[nodiscard]] std::uint32_t WindowMessageOfEventType(QEvent::Type type);

/// Queues the message for `receiver`; callable from any thread. False when there is no receiver.
bool PostWindowMessage(QObject* receiver, std::uint32_t msg, std::intptr_t wParam = 0,
                       std::intptr_t lParam = 0);
/// Delivers the message to `receiver` at once and returns its handler's result (the event's
/// accepted flag); user-interface thread only.
bool SendWindowMessage(QObject* receiver, std::uint32_t msg, std::intptr_t wParam = 0,
                       std::intptr_t lParam = 0);

/// The message sink of a window: Send delivers the text synchronously as the message, LParam
/// pointing to the text, on the user-interface thread; Post queues the message from any thread.
class TWindowMessageSink : public TMessageSink {
public:
    explicit TWindowMessageSink(QObject* receiver) : FReceiver(receiver) {}
    void Send(std::uint32_t messageNumber, const std::string& text) override;
    void Post(std::uint32_t messageNumber, std::intptr_t wParam) override;

private:
    QObject* FReceiver;
};

} // namespace Corvantis
