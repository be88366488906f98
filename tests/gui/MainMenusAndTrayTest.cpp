/*
 * Drives the main window through its menus and tray icon. The menu-bar, tray-popup and
 * tab-position items are found by the caption a user sees, checked for availability and triggered,
 * and the start/stop items of both menus must follow the HTTP server. The remaining cases cover
 * the tray: starting minimised, a refused icon, second-instance messages, double clicks and the
 * Restore item. Several of these run while a modal dialog is open; there a timer set up before
 * exec() acts inside the dialog's event loop. Each test builds its window through the Main
 * fixture, mostly with a fake tray shell and automatic message-box answers.
 */
#include "options/Options.h"
#include "platform/Messages.h"
#include "tests/gui/MainTestSupport.h"
#include "window/About.h"
#include "window/Main.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace Corvantis {
namespace {

using Corvantis::Test::CountContaining;
using Corvantis::Test::Main;
using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::WaitUntil;

/// The item of `menu` a user sees as `caption`; none when the menu shows no such item.
QAction* MenuItem(const QMenu& menu, std::string_view caption) {
    // Separators are skipped. Captions are compared with their & mnemonic marker, so "&File" and
    // "File" do not match.
    for (QAction* entry : menu.actions()) {
        if (!entry->isSeparator() && entry->text().toStdString() == caption) {
            return entry;
        }
    }
    return nullptr;
}

/// The item a user reaches through the menu bar: the menu `menuCaption`, then `caption` in it.
QAction* MenuBarItem(TfrmMain& window, std::string_view menuCaption, std::string_view caption) {
    for (QAction* menu : window.MainMenu1->actions()) {
        // Only the first top-level entry with that caption and a submenu is searched. A missing
        // menu and a missing item both give null.
        if (menu->text().toStdString() == menuCaption && menu->menu() != nullptr) {
            return MenuItem(*menu->menu(), caption);
        }
    }
    return nullptr;
}

TEST_F(Main, MenusOfferEachCommandWhereTheUserLooksAndFollowTheServer) {
    MarkFirstRunDone();
    // Answers any box the window raises while it is made or used, so no box blocks the test.
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    std::vector<std::string> menus;
    for (QAction* entry : window->MainMenu1->actions()) {
        menus.push_back(entry->text().toStdString());
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"&File", "&Options", "&Help"}));

    // Where each command is found, and whether it can be chosen before any server runs.
    struct Case {
        std::string_view menu; ///< a menu of the menu bar, "tray" or "tabs"
        std::string_view caption;
        bool enabled;
    };
    // Each command of the File menu appears again in the tray menu. Only the items that need a
    // running server start disabled.
    const std::vector<Case> cases = {
        {"&File", "&Start HTTP Server", true},
        {"&File", "S&top HTTP Server", false},
        {"&File", "Start &FTP Server", true},
        {"&File", "St&op FTP Server", false},
        {"&File", "E&xit", true},
        {"&Options", "&Server Config", true},
        {"&Options", "&Remote Administration", true},
        {"&Options", "&Check for Update", true},
        {"&Help", "Documentation", true},
        {"&Help", "&About", true},
        {"tray", "Restore", true},
        {"tray", "&Restart Server", false},
        {"tray", "&Start HTTP Server", true},
        {"tray", "S&top HTTP Server", false},
        {"tray", "Start &FTP Server", true},
        {"tray", "St&op FTP Server", false},
        {"tray", "Server &Config", true},
        {"tray", "E&xit", true},
        {"tabs", "Top", true},
        {"tabs", "Bottom", true},
        {"tabs", "Left", true},
        {"tabs", "Right", true},
    };
    // "tray" maps to PopupMenu1 and "tabs" to PopupMenu2; any other name is taken as a menu-bar
    // caption.
    const auto find = [&](std::string_view menu, std::string_view caption) {
        if (menu == "tray") {
            return MenuItem(*window->PopupMenu1, caption);
        }
        if (menu == "tabs") {
            return MenuItem(*window->PopupMenu2, caption);
        }
        return MenuBarItem(*window, menu, caption);
    };
    for (const auto& c : cases) {
        QAction* entry = find(c.menu, c.caption);
        // ASSERT ends the test at the first missing item, since the next line dereferences it.
        ASSERT_NE(entry, nullptr) << c.menu << " / " << c.caption;
        EXPECT_EQ(entry->isEnabled(), c.enabled) << c.menu << " / " << c.caption;
    }

    // The items run their commands, and both menus follow the server they start and stop.
    find("&File", "&Start HTTP Server")->trigger();
    ASSERT_TRUE(HTTPCommandsRunning(*window));
    // Starting is done from the File menu and checked in the tray copy; stopping is done from the
    // tray and checked in the File copy. Together they show the two menus stay in step in both
    // directions.
    EXPECT_FALSE(find("tray", "&Start HTTP Server")->isEnabled());
    EXPECT_TRUE(find("&File", "S&top HTTP Server")->isEnabled());
    find("tray", "S&top HTTP Server")->trigger();
    ASSERT_TRUE(HTTPCommandsStopped(*window));
    EXPECT_TRUE(find("&File", "&Start HTTP Server")->isEnabled());
    EXPECT_FALSE(find("tray", "S&top HTTP Server")->isEnabled());

    // Restore is the default item of the tray menu, and PopupMenu1 is the menu the tray icon uses.
    EXPECT_EQ(window->PopupMenu1->defaultAction(), window->Restore1);
    EXPECT_EQ(window->ODYTrayIcon1().PopupMenu(), window->PopupMenu1);
    EXPECT_EQ(window->PageControl1->tabPosition(), QTabWidget::South);
    EXPECT_EQ(window->PageControl1->currentWidget(), window->tsHTTPServer);
    EXPECT_EQ(window->PageControl1->tabText(0).toStdString(), "HTTP Server");
    EXPECT_EQ(window->PageControl1->tabText(1).toStdString(), "FTP Server");
    EXPECT_TRUE(window->Bottom1->isChecked());
    EXPECT_EQ(window->size(), QSize(465, 261));
}

TEST_F(Main, TabPositionMenuMovesTheTabsAndKeepsOneCheckMark) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    auto window = MakeMain();
    // Left1 comes back after Right1 to show that a position chosen earlier can be chosen again.
    // Bottom1 comes last, returning to the position the window starts with.
    const std::vector<std::pair<const char*, QTabWidget::TabPosition>> cases = {
        {"Left1", QTabWidget::West},
        {"Top1", QTabWidget::North},
        {"Right1", QTabWidget::East},
        {"Left1", QTabWidget::West},
        {"Bottom1", QTabWidget::South}};
    for (const auto& [name, position] : cases) {
        Action(*window, name).trigger();
        EXPECT_EQ(window->PageControl1->tabPosition(), position) << name;
        for (QAction* entry : {window->Top1, window->Bottom1, window->Left1, window->Right1}) {
            // Exactly one of the four items is checked: the one whose object name was just
            // triggered.
            EXPECT_EQ(entry->isChecked(), entry->objectName() == QString::fromLatin1(name)) << name;
        }
    }
}

TEST_F(Main, TrayMenuOffersNoCloseButRestoreWhileAModalDialogIsOpen) {
    MarkFirstRunDone();
    auto window = MakeMain();
    window->show();
    int closed = 0;
    QObject::connect(window.get(), &TfrmMain::MainFormClosed, [&] { ++closed; });
    bool checked = false;
    // A zero-delay timer fires inside the About box's exec() loop, since AboutClick returns only
    // once the box closes. If no About box is the active modal widget, the lambda returns at once
    // and checked stays false.
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<TfrmAbout*>(QApplication::activeModalWidget());
        if (about == nullptr) {
            return;
        }
        // The test emits aboutToShow by hand before reading the enabled states, as opening the
        // tray menu would.
        emit window->PopupMenu1->aboutToShow();
        EXPECT_TRUE(window->Restore1->isEnabled()) << "it brings the window back under the dialog";
        EXPECT_FALSE(window->pmAbout->isEnabled());
        EXPECT_TRUE(window->pmStartHTTPServer->isEnabled());
        // About is force-enabled and triggered, then Exit is triggered, to show that even when run
        // directly neither closes the window under the open dialog.
        window->pmAbout->setEnabled(true);
        window->pmAbout->trigger();
        window->actExit->trigger();
        EXPECT_EQ(closed, 0) << "no close under an open modal dialog";
        checked = true;
        // Clicking OK ends the nested exec(), so AboutClick returns and checked can be tested.
        about->btnOK->click();
    });
    window->AboutClick(window.get());
    EXPECT_TRUE(checked);
    // With the box closed, About and Exit are offered again.
    emit window->PopupMenu1->aboutToShow();
    EXPECT_TRUE(window->Restore1->isEnabled());
    EXPECT_TRUE(window->pmAbout->isEnabled());
    EXPECT_TRUE(window->miExit->isEnabled());
}

TEST_F(Main, StartMinimizedGoesIntoTheTrayOrMinimisesNormallyWithoutOne) {
    MarkFirstRunDone();
    WriteIni("[Server]\r\nPort=0\r\nStartMinimized=1\r\nAutoStartHttp=1\r\n");
    TAnsweredBoxes boxes;
    // Runs once with a tray and once without one; the flag is passed to MakeMain.
    for (const bool tray : {true, false}) {
        Corvantis::Test::TFakeTrayShell* shell = nullptr;
        auto window = MakeMain(&shell, tray);
        // A window manager takes the window as it is when it is first mapped.
        (void)window->winId();
        std::optional<Qt::WindowStates> mapped;
        // Records the window state at the first moment the window becomes visible, which is the
        // state it was mapped with.
        QObject::connect(window->windowHandle(), &QWindow::visibleChanged, [&](bool visible) {
            if (visible && !mapped) {
                mapped = window->windowHandle()->windowStates();
            }
        });
        window->show();
        ASSERT_TRUE(mapped.has_value());
        EXPECT_TRUE(mapped->testFlag(Qt::WindowMinimized)) << "minimised before it is mapped; tray " << tray;
        ASSERT_TRUE(WaitUntil([&] { return HTTPCommandsRunning(*window); })) << "tray " << tray;
        EXPECT_TRUE(window->isMinimized()) << "tray " << tray;
        // With a tray the window leaves the screen; without one it stays visible but minimised.
        EXPECT_TRUE(WaitUntil([&] { return window->isVisible() != tray; })) << "tray " << tray;
        EXPECT_EQ(shell->Shown, tray);
        // The tray icon object records the minimised state in both passes.
        EXPECT_EQ(window->ODYTrayIcon1().Minimized(), true);

        window->RestoreFromTray(window.get());
        EXPECT_TRUE(window->isVisible()) << "tray " << tray;
        EXPECT_FALSE(window->isMinimized()) << "tray " << tray;
        EXPECT_EQ(shell->Shown, tray) << "the icon stays while the window is shown";
        // Stopped so that the next pass starts from a stopped server.
        window->StopHTTPServer(window.get());
    }
}

TEST_F(Main, RefusedTrayIconDoesNotKeepTheProgramFromStarting) {
    MarkFirstRunDone();
    auto shell = std::make_unique<Corvantis::Test::TFakeTrayShell>();
    shell->Refuse = true;
    TAnsweredBoxes boxes;
    // Built directly rather than through MakeMain, so the refusing shell can be handed in.
    auto window = std::make_unique<TfrmMain>(TMainWindowOptions{ProgramDir(), std::move(shell)});
    EXPECT_TRUE(window->Created());
    EXPECT_TRUE(window->ODYTrayIcon1().NotAdded());
    window->show();
    window->showMinimized();
    Corvantis::Test::DrainEvents();
    // With no icon added, minimising must not hide the window, or nothing would be left to bring
    // it back.
    EXPECT_TRUE(window->isVisible()) << "a window without an icon is not hidden";
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(Main, ShowInstanceRestoresTheWindowButNeverShowsOneStillBeingMade) {
    // A second start while the welcome box of the first run is up.
    TAnsweredBoxes boxes;
    // Each box posts WM_SHOWINSTANCE and processes events while the window is still being
    // constructed, as a second start during that time would.
    boxes.WhileShown = [](const TShownMessage&) {
        PostWindowMessage(frmMain, WM_SHOWINSTANCE);
        QCoreApplication::processEvents();
    };
    Corvantis::Test::TFakeTrayShell* shell = nullptr;
    auto window = MakeMain(&shell);
    // There is no MarkFirstRunDone here, so exactly one box, the welcome box, comes up during
    // MakeMain.
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_FALSE(window->isVisible());
    PostWindowMessage(window.get(), WM_SHOWINSTANCE);
    Corvantis::Test::DrainEvents();
    // A show request before the first show() must neither show nor activate the window.
    EXPECT_FALSE(window->isVisible()) << "a window not shown yet stays hidden";
    EXPECT_FALSE(window->Activated);

    window->show();
    window->showMinimized();
    // With a tray, minimising hides the window, so the later request must both show it and undo
    // the minimise.
    ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); })) << "minimised into the tray";
    PostWindowMessage(window.get(), WM_SHOWINSTANCE);
    EXPECT_TRUE(WaitUntil([&] { return window->isVisible() && !window->isMinimized(); }));
    EXPECT_FALSE(window->ODYTrayIcon1().Minimized());
}

TEST_F(Main, ShowingTheInstanceOrTheTrayBringsTheOpenDialogBackOnTop) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    Corvantis::Test::TFakeTrayShell* shell = nullptr;
    auto window = MakeMain(&shell);
    window->show();
    bool checked = false;
    // OptionsClick runs the options dialog with exec(), and this callback runs inside that
    // dialog's event loop.
    Corvantis::Test::WhenModal<TfrmOptions>([&](TfrmOptions& dialog) {
        for (const std::string how : {"second start", "tray double click"}) {
            // Minimised into the tray; the desktop takes the dialog down with its window.
            window->showMinimized();
            dialog.showMinimized();
            // Both conditions are awaited, because hiding and minimising are carried out through
            // events.
            ASSERT_TRUE(WaitUntil([&] { return !window->isVisible() && dialog.isMinimized(); })) << how;
            if (how == "second start") {
                PostWindowMessage(window.get(), WM_SHOWINSTANCE);
            } else {
                // The tray handler is called directly, as the shell would report a double click.
                shell->OnActivated(TTrayActivation::DoubleClick);
            }
            // The dialog, not the main window, must end up active, so it is back on top of its
            // window.
            EXPECT_TRUE(WaitUntil([&] {
                return window->isVisible() && !window->isMinimized() && dialog.isVisible() &&
                       !dialog.isMinimized() && QApplication::activeWindow() == &dialog;
            })) << how;
            EXPECT_EQ(QApplication::activeModalWidget(), &dialog) << how;
        }
        checked = true;
        dialog.btnClose->click();
    });
    window->OptionsClick(window.get());
    EXPECT_TRUE(checked);
}

TEST_F(Main, DoubleClickOnTheTrayIconUnderAnOpenModalWindowBringsBothBack) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    // EmbedsIcon gives the click a real widget to go to through the window system. The other tests
    // call OnActivated directly instead.
    auto fake = std::make_unique<Corvantis::Test::TFakeTrayShell>();
    fake->EmbedsIcon = true;
    // The raw pointer is taken before ownership moves into the window.
    Corvantis::Test::TFakeTrayShell* shell = fake.get();
    auto window = std::make_unique<TfrmMain>(TMainWindowOptions{ProgramDir(), std::move(fake)});
    window->show();
    // IconWindow is non-null only after the window added its icon and the shell showed it.
    ASSERT_NE(shell->IconWindow(), nullptr);
    struct TCase {
        const char* Name;
        std::function<void()> Open;
        std::function<void(QWidget&)> Close;
    };
    const std::vector<TCase> cases = {
        {"Server Config", [&] { window->OptionsClick(window.get()); },
         [](QWidget& modal) { qobject_cast<TfrmOptions*>(&modal)->btnClose->click(); }},
        {"About", [&] { window->AboutClick(window.get()); },
         [](QWidget& modal) { qobject_cast<TfrmAbout*>(&modal)->btnOK->click(); }},
    };
    for (const TCase& c : cases) {
        bool checked = false;
        // Matches any modal widget. Each case's Open runs exec(), and this callback fires inside
        // it.
        Corvantis::Test::WhenModalWidget(
            [](QWidget* modal) { return modal != nullptr; },
            [&](QWidget& modal) {
                // Minimised into the tray; the desktop takes the dialog down with its window.
                window->showMinimized();
                modal.showMinimized();
                const bool hidden = WaitUntil([&] { return !window->isVisible() && modal.isMinimized(); });
                EXPECT_TRUE(hidden) << c.Name;
                // When hiding timed out the click is skipped, but the dialog is still closed so
                // that Open returns.
                if (hidden) {
                    // Through the window system, as the desktop delivers it: a modal window may block it.
                    QTest::mouseDClick(shell->IconWindow()->windowHandle(), Qt::LeftButton);
                    EXPECT_TRUE(WaitUntil([&] {
                        return window->isVisible() && !window->isMinimized() && modal.isVisible() &&
                               !modal.isMinimized() && QApplication::activeWindow() == &modal;
                    })) << c.Name;
                    EXPECT_EQ(QApplication::activeModalWidget(), &modal) << c.Name;
                }
                checked = true;
                c.Close(modal);
            });
        // Open blocks until the callback closes the dialog, so checked can be tested right after.
        c.Open();
        EXPECT_TRUE(checked) << c.Name;
    }
}

TEST_F(Main, TrayDoubleClickAndRestoreItemBringTheWindowBack) {
    MarkFirstRunDone();
    TAnsweredBoxes boxes;
    Corvantis::Test::TFakeTrayShell* shell = nullptr;
    auto window = MakeMain(&shell);
    window->show();
    // Both ways of restoring are tried on the same window, each after a fresh minimise into the
    // tray.
    for (const char* how : {"double click", "Restore item"}) {
        window->showMinimized();
        ASSERT_TRUE(WaitUntil([&] { return !window->isVisible(); })) << how;
        if (std::string(how) == "double click") {
            shell->OnActivated(TTrayActivation::DoubleClick);
        } else {
            window->Restore1->trigger();
        }
        // Checked without waiting: restoring takes effect before the activation or trigger
        // returns.
        EXPECT_TRUE(window->isVisible()) << how;
        EXPECT_FALSE(window->isMinimized()) << how;
    }
}

} // namespace
} // namespace Corvantis
