#include "platform/qt/UIPoster.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Corvantis {

TPoster UIPoster() {
    return [](std::function<void()> task) {
        // The application object lives as long as the event loop that runs the task.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    };
}

} // namespace Corvantis
