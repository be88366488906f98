#include "window/Program.h"

#include "platform/Messages.h"
#include "platform/SingleInstance.h"
#include "platform/qt/InstanceServer.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/TerminationNotifier.h"
#include "platform/qt/WindowMessages.h"
#include "window/About.h"
#include "window/Main.h"
#include "window/ProgramIcon.h"

#include <QApplication>
#include <memory>

namespace Corvantis {

int RunProgram(int argc, char** argv) {
    TInstanceGuard guard(InstanceSocketName(kMainWindowTitle));
    const TInstanceGuard::TClaim claim = guard.Claim();
    if (claim == TInstanceGuard::TClaim::AlreadyRunning) {
        // The running instance shows itself; a failed hand-over ends this start all the same.
        (void)guard.SignalRunning({WM_SHOWINSTANCE, 0, 0});
        return 0;
    }

    QApplication application(argc, argv);
    // The main window may sit in the notification area with no window shown; the program ends
    // when the main window closes, not when the last visible window does.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());

    auto splash = std::make_unique<TfrmAbout>();
    frmAbout = splash.get();
    splash->MakeSplash(QStringLiteral("Initializing Application..."));
    splash->show();
    splash->repaint();
    QCoreApplication::processEvents();

    // The application's name only; a display name would be appended to every window title.
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));

    std::unique_ptr<TfrmMain> mainWindow;
    std::unique_ptr<TInstanceServer> instances;
    try {
        mainWindow = std::make_unique<TfrmMain>();
        if (claim == TInstanceGuard::TClaim::Claimed) {
            TfrmMain* window = mainWindow.get();
            // A later start may ask for nothing but to be shown.
            instances = std::make_unique<TInstanceServer>(guard, TInstanceMessage{WM_SHOWINSTANCE, 0, 0},
                                                          [window](const TInstanceMessage& /*message*/) {
                                                              PostWindowMessage(window, WM_SHOWINSTANCE);
                                                          });
        }
        splash->lblStatus->setText(QStringLiteral("Loading Default Settings..."));
        while (!splash->FormCloseQuery()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    } catch (const std::exception& error) {
        instances.reset();
        mainWindow.reset();
        frmAbout = nullptr;
        splash.reset();
        TMessageBox::Inform(nullptr, kApplicationTitle, error.what(), TMessageIcon::Critical);
        return 1;
    }
    splash->close();
    frmAbout = nullptr;
    splash.reset();

    QObject::connect(mainWindow.get(), &TfrmMain::MainFormClosed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Ctrl-C and SIGTERM end the program as File > Exit does, without the shut-down question and
    // also while a modal window runs a loop of its own, which ends with the program's. A further
    // signal ends the process at once, for an ending that hangs.
    const TTerminationNotifier termination([&mainWindow] {
        if (mainWindow) {
            mainWindow->ExitOnSignal();
        }
        QCoreApplication::exit(0);
    });
    mainWindow->show();
    // Without a window manager (as under Xvfb) nothing activates a new window but the program.
    mainWindow->raise();
    mainWindow->activateWindow();
    QApplication::exec();
    instances.reset();
    mainWindow.reset();
    return 0;
}

} // namespace Corvantis
