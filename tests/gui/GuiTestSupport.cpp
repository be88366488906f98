/*
 * Backs the window tests with shared helpers. A gtest global environment makes one QApplication
 * before the tests run and destroys it afterwards. It uses the offscreen platform unless
 * QT_QPA_PLATFORM is already set. Every helper that waits pumps that application's event loop.
 * TFakeTrayShell records tray calls and can show a small widget that turns mouse presses into tray
 * activations. TRecordingBrowser points $BROWSER at a script that logs its arguments, and
 * TAnsweredBoxes installs a message-box handler that records each box and answers it from a queue.
 */
#include "tests/gui/GuiTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

namespace Corvantis::Test {

namespace {

/// The one Qt application of a test process, made before the first test runs (not while tests
/// are only being listed) and on the offscreen platform unless the caller chose another.
class TGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // QApplication keeps references to argc and argv for its whole life, so both are members
        // of this environment rather than locals.
        FApplication = std::make_unique<QApplication>(FArgc, FArgv);
        QApplication::setApplicationName(QStringLiteral("ODY Corvantis"));
        // Without this, closing the last window of one test would end the event loop for the tests
        // after it.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { FApplication.reset(); }

private:
    char FName[16] = "corvantis-test";
    char* FArgv[2] = {FName, nullptr};
    int FArgc = 1;
    std::unique_ptr<QApplication> FApplication;
};

// gtest owns the environment it is given, hence the release(). Registering during static
// initialisation means SetUp runs only when tests actually run.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TGuiEnvironment>().release());

} // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // On the deadline done is asked once more, so a condition that became true during the last
        // round of events still counts.
        if (clock.elapsed() > limit.count()) {
            return done();
        }
        // At most 10 ms of events per round, then a 1 ms sleep so the loop does not spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void WhenModalWidget(std::function<bool(QWidget*)> match, std::function<void(QWidget&)> act) {
    constexpr int kTicks = 1000;
    // Parented to the application so it outlives this call. The caller then typically runs a
    // dialog with exec(), and the timer fires inside that nested event loop.
    auto* timer = new QTimer(qApp);
    // Shared so the copied lambda can count its ticks: 1000 ticks of 5 ms each make the
    // five-second limit.
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, ticks, match = std::move(match), act = std::move(act)] {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal != nullptr && modal->isVisible() && match(modal)) {
                             // Stopped and scheduled for deletion before act runs, so a tick
                             // delivered while act closes the dialog cannot act a second time.
                             timer->stop();
                             timer->deleteLater();
                             act(*modal);
                         } else if (++*ticks > kTicks) {
                             timer->stop();
                             timer->deleteLater();
                             ADD_FAILURE() << "no modal window came";
                         }
                     });
    timer->start();
}

int FreePort() {
    QTcpServer server;
    // Port 0 lets the system pick a free port. The server closes when it leaves scope, so the port
    // is free at this moment, not reserved.
    if (!server.listen(QHostAddress::Any, 0)) {
        return 0;
    }
    return server.serverPort();
}

void DrainEvents() {
    // Each round delivers posted events and then whatever processEvents picks up. Events posted by
    // handlers in one round are therefore delivered in a later one.
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

namespace {

/// The icon's window in an XEmbed area: a press is a click, a double click follows it, the right
/// button asks for the menu.
class TEmbeddedIconWindow : public QWidget {
public:
    explicit TEmbeddedIconWindow(TTrayShell& shell) : FShell(shell) {
        setObjectName(QStringLiteral("EmbeddedTrayIcon"));
        resize(22, 22);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Any button other than the right one counts as a click, including the first press of a
        // double click.
        Report(event->button() == Qt::RightButton ? TTrayActivation::RightClick : TTrayActivation::Click);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            Report(TTrayActivation::DoubleClick);
        }
    }

private:
    void Report(TTrayActivation activation) {
        if (FShell.OnActivated) {
            FShell.OnActivated(activation);
        }
    }

    TTrayShell& FShell;
};

} // namespace

TFakeTrayShell::TFakeTrayShell() = default;

TFakeTrayShell::~TFakeTrayShell() = default;

bool TFakeTrayShell::Add(const TNotifyIconData& data) {
    Calls.emplace_back("add");
    // A refused add is still recorded in Calls but changes neither Last nor Shown.
    if (Refuse) {
        return false;
    }
    Last = data;
    Shown = true;
    if (EmbedsIcon) {
        // The icon window is made once and shown again by later adds.
        if (!FIconWindow) {
            FIconWindow = std::make_unique<TEmbeddedIconWindow>(*this);
        }
        FIconWindow->show();
    }
    return true;
}

void TFakeTrayShell::Delete() {
    Calls.emplace_back("delete");
    Shown = false;
    if (FIconWindow) {
        FIconWindow->hide();
    }
}

QWidget* TFakeTrayShell::IconWindow() const {
    // Null after Delete, even though the hidden icon window still exists.
    return Shown ? FIconWindow.get() : nullptr;
}

void TFakeTrayShell::Modify(const TNotifyIconData& data) {
    Calls.emplace_back("modify");
    Last = data;
}

TRecordingBrowser::TRecordingBrowser(const TSandboxDir& sandbox) : FLog(sandbox.File("browser.log")) {
    // The script appends each argument as its own line to the log, whose path is written into the
    // script in single quotes.
    const std::string script = sandbox.Write(
        "browser.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + FLog + "'; done\n");
    // Owner read, write and execute; without execute permission the script could not be started
    // through $BROWSER.
    QFile::setPermissions(QString::fromStdString(script),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SetEnv("BROWSER", script);
}

TRecordingBrowser::~TRecordingBrowser() {
    UnsetEnv("BROWSER");
}

std::vector<std::string> TRecordingBrowser::Calls(std::size_t count) const {
    std::vector<std::string> lines;
    WaitUntil(
        [&] {
            // The log is reread from the start on each poll, because the browser script appends to
            // it from its own process.
            lines.clear();
            std::ifstream in(FLog);
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            return lines.size() >= count;
        },
        std::chrono::seconds(count == 0 ? 0 : 5));
    return lines;
}

TAnsweredBoxes::TAnsweredBoxes() {
    TMessageBox::SetHandler([this](const TShownMessage& message) {
        Shown.push_back(message);
        if (WhileShown) {
            WhileShown(message);
        }
        // Plain OK boxes get Ok and take nothing from the queue. Questions take the next queued
        // answer, or Yes when the queue is empty.
        if (message.Buttons == TMessageButtons::Ok) {
            return TMessageAnswer::Ok;
        }
        if (Answers.empty()) {
            return TMessageAnswer::Yes;
        }
        const TMessageAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    });
}

TAnsweredBoxes::~TAnsweredBoxes() {
    // Replacing the handler drops the lambda that captures this, so no later box reaches the
    // destroyed object.
    TMessageBox::SetHandler({});
}

void SetEnv(const char* name, const std::string& value) {
    qputenv(name, QByteArray::fromStdString(value));
}

void UnsetEnv(const char* name) {
    qunsetenv(name);
}

} // namespace Corvantis::Test
