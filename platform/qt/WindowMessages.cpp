/*
 * Window messages travel as QEvents whose type is QEvent::User plus the message number. Posting
 * queues a heap event that Qt deletes after delivery; sending delivers a stack event at once and
 * returns its accepted flag. The sink's Send passes its text's address as LParam, which TextParam
 * reads back; the text outlives the call because sending is synchronous.
 */
#include "platform/qt/WindowMessages.h"

#include <QCoreApplication>
#include <memory>

namespace Corvantis {

TWindowMessageEvent::TWindowMessageEvent(std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam)
    : QEvent(WindowMessageEventType(msg)), FMsg(msg), FWParam(wParam), FLParam(lParam) {}

// An LParam of 0, as the sink's Post gives, reads as an empty text.
const std::string& TWindowMessageEvent::TextParam() const {
    static const std::string kEmpty;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the message carries the address of its text
    return FLParam == 0 ? kEmpty : *reinterpret_cast<const std::string*>(FLParam);
}

QEvent::Type WindowMessageEventType(std::uint32_t msg) {
    return static_cast<QEvent::Type>(static_cast<int>(QEvent::User) + static_cast<int>(msg));
}

std::uint32_t WindowMessageOfEventType(QEvent::Type type) {
    // For example msg 0x0401 gives type User + 0x0401, and that type gives back 0x0401; User
    // itself, or any built-in type below it, gives a value of 0x0400 or less and so 0.
    const int value = static_cast<int>(type) - static_cast<int>(QEvent::User);
    // The program's messages lie above WM_USER (0x0400), far below QEvent::MaxUser.
    if (value <= 0x0400 || static_cast<int>(type) > static_cast<int>(QEvent::MaxUser)) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

bool PostWindowMessage(QObject* receiver, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (receiver == nullptr) {
        return false;
    }
    // postEvent takes the event over and deletes it once delivered.
    QCoreApplication::postEvent(receiver,
                                std::make_unique<TWindowMessageEvent>(msg, wParam, lParam).release());
    return true;
}

bool SendWindowMessage(QObject* receiver, std::uint32_t msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (receiver == nullptr) {
        return false;
    }
    TWindowMessageEvent event(msg, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &event);
    return event.isAccepted();
}

void TWindowMessageSink::Send(std::uint32_t messageNumber, const std::string& text) {
    SendWindowMessage(FReceiver, messageNumber, 0, reinterpret_cast<std::intptr_t>(&text));
}

void TWindowMessageSink::Post(std::uint32_t messageNumber, std::intptr_t wParam) {
    PostWindowMessage(FReceiver, messageNumber, wParam, 0);
}

} // namespace Corvantis
