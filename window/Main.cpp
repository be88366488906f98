/*
 * Runs the main window: two log pages, the menus, the tray icon and the server host that does the
 * serving. The constructor builds the controls and the tray icon, then FormCreate makes the
 * TServerHost; the first show and the first activation read the settings to minimise the window
 * and post the start messages. Menu, tray and remote-admin commands all end in Perform, which asks
 * the host to act, resets the start and stop items from the running state and reports failures.
 * Log lines and other requests arrive as posted window events that event() dispatches, and drops
 * once FormDestroy has run.
 */
#include "window/Main.h"

#include "admin/AdminThrd.h"
#include "core/Misc.h"
#include "core/Settings.h"
#include "core/logStuff.h"
#include "options/Options.h"
#include "platform/LocalHost.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/QtOwned.h"
#include "platform/qt/ShellOpener.h"
#include "platform/qt/UITimer.h"
#include "update/UpdateCheck.h"
#include "window/About.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace Corvantis {

TfrmMain* frmMain = nullptr;

namespace {

constexpr int kWindowWidth = 465;
constexpr int kWindowHeight = 261;

const char* const kWelcomeText =
    "Welcome to ODY Corvantis.\r\n\r\n"
    "Please send problem reports, suggestions and comments to corvantis@halcyra.example, and visit "
    "https://halcyra.example/corvantis/ for news and new versions.";
const char* const kShutdownQuestion = "Do you really wish to shutdown ODY Corvantis?";
const char* const kHelpNotFound = "ERROR:\r\nODY Corvantis \"SYSHELP\" directory can not be found";
const char* const kStartServerFirst = "Please start ODY Corvantis and try this command again.";
const char* const kRemoteAdminFailed = "ERROR:\r\nUnable to start remote admin at: ";

/// A log page: a list box filling its page.
QListWidget* MakeLogPage(QTabWidget& pages, QWidget*& page, const char* pageName, const char* listName,
                         const char* caption) {
    // The page is handed back through the reference so the caller's field is set; zero margins let
    // the list fill the whole tab.
    page = Named(QtOwned<QWidget>(&pages), pageName);
    auto* layout = QtOwned<QVBoxLayout>(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = Named(QtOwned<QListWidget>(page), listName);
    list->setUniformItemSizes(true);
    layout->addWidget(list);
    pages.addTab(page, QString::fromLatin1(caption));
    return list;
}

} // namespace

// Appends the lines of `text` to the list and keeps at most maxLines rows, dropping the oldest.
// Example with limit 100 and 95 rows: 10 new lines are all added, giving 105, and the 5 oldest go;
// 150 new lines add only the last 100, giving 195, and 95 go. A negative maxLines counts as 0,
// which adds nothing and empties the list.
void AddLogLines(QListWidget& list, const std::string& text, int maxLines) {
    if (text.empty()) {
        return;
    }
    TStringList lines;
    lines.SetText(text);
    const std::size_t limit = static_cast<std::size_t>(std::max(0, maxLines));
    // Repainting is held off while rows are added and removed, so the list is drawn once at the
    // end.
    list.setUpdatesEnabled(false);
    // Lines that the limit would drop at once are never added.
    QStringList items;
    for (std::size_t i = lines.Count() > limit ? lines.Count() - limit : 0; i < lines.Count(); ++i) {
        items << QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
    }
    list.addItems(items);
    const int excess = list.count() - static_cast<int>(limit);
    if (excess > 0) {
        list.model()->removeRows(0, excess);
    }
    list.setUpdatesEnabled(true);
    // The newest line is selected and scrolled into view so the log follows its end.
    if (list.count() > 0) {
        list.setCurrentRow(list.count() - 1);
        list.scrollToBottom();
    } else {
        list.clearSelection();
    }
}

TfrmMain::TfrmMain(TMainWindowOptions options) {
    // Set first so that code run while the window is still being built can reach it through
    // frmMain.
    frmMain = this;
    FSettingsWriter = std::move(options.SettingsWriter);
    FProgramDir = options.ProgramDir.empty() ? QCoreApplication::applicationDirPath().toStdString()
                                             : options.ProgramDir;
    // Trailing slashes are removed, but a lone "/" is kept as the root.
    while (FProgramDir.size() > 1 && FProgramDir.back() == '/') {
        FProgramDir.pop_back();
    }
    CreateControls();
    FTrayIcon = std::make_unique<TODYTrayIcon>(this, std::move(options.TrayShell));
    // The tray's menu must exist here, so CreateControls has to run first.
    FTrayIcon->SetPopupMenu(PopupMenu1);
    FTrayIcon->OnDblClick = [this] { RestoreFromTray(FTrayIcon.get()); };
    try {
        FTrayIcon->SetActive(true);
        FTrayIcon->SetSeparateIcon(true);
    } catch (const EOutOfResources&) {
        // Without an icon the program runs all the same; the window then minimises as usual.
    }
    try {
        // A constructor that throws never runs the destructor, so FormDestroy releases the host
        // and the tray icon and clears frmMain before the exception goes on.
        FormCreate();
    } catch (...) {
        FormDestroy();
        throw;
    }
}

TfrmMain::~TfrmMain() {
    // FormDestroy checks FDestroyed, so running it after a failed FormCreate or twice does nothing
    // more.
    FormDestroy();
}

void TfrmMain::CreateControls() {
    setObjectName(QStringLiteral("frmMain"));
    resize(kWindowWidth, kWindowHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(kWindowWidth / 2, kWindowHeight / 2));
    }

    PageControl1 = Named(QtOwned<QTabWidget>(this), "PageControl1");
    PageControl1->setTabPosition(QTabWidget::South);
    setCentralWidget(PageControl1);
    lbHTTPLog = MakeLogPage(*PageControl1, tsHTTPServer, "tsHTTPServer", "lbHTTPLog", "HTTP Server");
    lbFTPLog = MakeLogPage(*PageControl1, tsFTPServer, "tsFTPServer", "lbFTPLog", "FTP Server");
    PageControl1->setCurrentWidget(tsHTTPServer);

    alStartHTTP = Named(QtOwned<QObject>(this), "alStartHTTP");
    const auto makeAction = [this](const char* name, const char* caption,
                                   void (TfrmMain::*handler)(QObject*)) {
        // Each action belongs to the alStartHTTP object and passes itself to its handler as the
        // sender.
        QAction* action = Named(QtOwned<QAction>(alStartHTTP, QString::fromLatin1(caption)), name);
        connect(action, &QAction::triggered, this, [this, action, handler] { (this->*handler)(action); });
        return action;
    };
    actStartHTTP = makeAction("actStartHTTP", "&Start HTTP Server", &TfrmMain::StartHTTPServer);
    actStopHTTP = makeAction("actStopHTTP", "S&top HTTP Server", &TfrmMain::StopHTTPServer);
    actServerConfig = makeAction("actServerConfig", "&Server Config", &TfrmMain::OptionsClick);
    aclAbout = makeAction("aclAbout", "&About", &TfrmMain::AboutClick);
    actStartFTP = makeAction("actStartFTP", "Start &FTP Server", &TfrmMain::StartFTPServer);
    actStopFTP = makeAction("actStopFTP", "St&op FTP Server", &TfrmMain::StopFTPServer);
    actExit = makeAction("actExit", "E&xit", &TfrmMain::Exit);
    actRestore = makeAction("actRestore", "Restore", &TfrmMain::RestoreFromTray);
    actRestart = makeAction("actRestart", "&Restart Server", &TfrmMain::actRestartExecute);
    // The restart is never offered in the menus; it comes from the settings dialog and the remote
    // administration.
    actRestart->setEnabled(false);

    // A menu item linked to an action runs it and follows its enabled state.
    const auto item = [this](QMenu* menu, const char* name, const char* caption, QAction* action) {
        QAction* entry = Named(menu->addAction(QString::fromLatin1(caption)), name);
        if (action != nullptr) {
            connect(entry, &QAction::triggered, action, &QAction::trigger);
            entry->setEnabled(action->isEnabled());
            // The menu entry follows later enabled changes of its action, not only the state at
            // creation.
            connect(action, &QAction::enabledChanged, entry, &QAction::setEnabled);
        }
        return entry;
    };
    const auto clicks = [this](QAction* entry, void (TfrmMain::*handler)(QObject*)) {
        connect(entry, &QAction::triggered, this, [this, entry, handler] { (this->*handler)(entry); });
    };

    MainMenu1 = Named(menuBar(), "MainMenu1");
    miFile = Named(MainMenu1->addMenu(QStringLiteral("&File")), "miFile");
    miStartHTTPServer = item(miFile, "miStartHTTPServer", "&Start HTTP Server", actStartHTTP);
    miStopHTTPServer = item(miFile, "miStopHTTPServer", "S&top HTTP Server", actStopHTTP);
    // Stop items start disabled; SetServerCommands switches them with the running state.
    miStopHTTPServer->setEnabled(false);
    miFile->addSeparator();
    miStartFTPServer = item(miFile, "miStartFTPServer", "Start &FTP Server", actStartFTP);
    miStopFTPServer = item(miFile, "miStopFTPServer", "St&op FTP Server", actStopFTP);
    miStopFTPServer->setEnabled(false);
    miFile->addSeparator();
    miExit = item(miFile, "miExit", "E&xit", actExit);
    // The Exit entry is refreshed each time the menu opens, because a modal window may have opened
    // since.
    connect(miFile, &QMenu::aboutToShow, this, [this] { UpdateModalCommands(); });

    miOptions = Named(MainMenu1->addMenu(QStringLiteral("&Options")), "miOptions");
    ServerConfig1 = item(miOptions, "ServerConfig1", "&Server Config", actServerConfig);
    miOptions->addSeparator();
    miRemoteAdministration = item(miOptions, "miRemoteAdministration", "&Remote Administration", nullptr);
    clicks(miRemoteAdministration, &TfrmMain::miRemoteAdministrationClick);
    miOptions->addSeparator();
    CheckforUpdate1 = item(miOptions, "CheckforUpdate1", "&Check for Update", nullptr);
    clicks(CheckforUpdate1, &TfrmMain::CheckforUpdate1Click);
    WebFileInfo = std::make_unique<TWebFileInfo>(this);
    SetUpMainWindowUpdateCheck(*WebFileInfo);

    miHelp = Named(MainMenu1->addMenu(QStringLiteral("&Help")), "miHelp");
    miDocumentation = item(miHelp, "miDocumentation", "Documentation", nullptr);
    clicks(miDocumentation, &TfrmMain::miDocumentationClick);
    miHelp->addSeparator();
    miAboutODYCorvantis = item(miHelp, "miAboutODYCorvantis", "&About", aclAbout);

    PopupMenu1 = Named(QtOwned<QMenu>(this), "PopupMenu1");
    Restore1 = item(PopupMenu1, "Restore1", "Restore", actRestore);
    PopupMenu1->setDefaultAction(Restore1);
    PopupMenu1->addSeparator();
    pmRestartServer = item(PopupMenu1, "pmRestartServer", "&Restart Server", actRestart);
    PopupMenu1->addSeparator();
    // The tray's start and stop entries have no action behind them, so SetServerCommands sets
    // their enabled state directly.
    pmStartHTTPServer = item(PopupMenu1, "pmStartHTTPServer", "&Start HTTP Server", nullptr);
    clicks(pmStartHTTPServer, &TfrmMain::StartHTTPServer);
    pmStopHTTPServer = item(PopupMenu1, "pmStopHTTPServer", "S&top HTTP Server", nullptr);
    clicks(pmStopHTTPServer, &TfrmMain::StopHTTPServer);
    pmStopHTTPServer->setEnabled(false);
    PopupMenu1->addSeparator();
    pmStartFTPServer = item(PopupMenu1, "pmStartFTPServer", "Start &FTP Server", nullptr);
    clicks(pmStartFTPServer, &TfrmMain::StartFTPServer);
    pmStopFTPServer = item(PopupMenu1, "pmStopFTPServer", "St&op FTP Server", nullptr);
    clicks(pmStopFTPServer, &TfrmMain::StopFTPServer);
    pmStopFTPServer->setEnabled(false);
    PopupMenu1->addSeparator();
    pmOptions = item(PopupMenu1, "pmOptions", "Server &Config", actServerConfig);
    PopupMenu1->addSeparator();
    pmAbout = item(PopupMenu1, "pmAbout", "E&xit", actExit);
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateModalCommands(); });

    PopupMenu2 = Named(QtOwned<QMenu>(this), "PopupMenu2");
    FTabPositions = QtOwned<QActionGroup>(this);
    FTabPositions->setExclusive(true);
    int tag = 0;
    for (auto [target, name, caption] :
         {std::tuple{&Top1, "Top1", "Top"}, std::tuple{&Bottom1, "Bottom1", "Bottom"},
          std::tuple{&Left1, "Left1", "Left"}, std::tuple{&Right1, "Right1", "Right"}}) {
        QAction* entry = item(PopupMenu2, name, caption, nullptr);
        entry->setCheckable(true);
        entry->setData(tag++);
        FTabPositions->addAction(entry);
        clicks(entry, &TfrmMain::Right1Click);
        *target = entry;
    }
    // Bottom starts checked to match the South tab position set above.
    Bottom1->setChecked(true);
    PageControl1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PageControl1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { PopupMenu2->popup(PageControl1->mapToGlobal(position)); });
}

void TfrmMain::FormCreate() {
    Exiting = false;
    Activated = false;
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    // The tray tooltip takes the title just set.
    FTrayIcon->SetHint(windowTitle());

    TServerHostOptions host;
    host.ProgramDir = FProgramDir;
    // Log lines and admin messages go to FSink; the host never touches the list boxes itself.
    host.LogSink = &FSink;
    host.MakeTimer = [] { return std::make_unique<TUITimer>(); };
    host.AdminSink = &FSink;
    host.OnAdminListenFailed = [this](const std::string& reason) { AdminListenFailed(reason); };
    host.Errors = StandardErrorSink("corvantis");
    host.ErrorsOnLogPages = true;
    FHost = std::make_unique<TServerHost>(std::move(host));
    // The callback runs only on a first run, with the settings the host is creating.
    FHost->Create([this](TSettings& settings) { FirstRun(settings); });
    // Set last: if anything before throws, FormActivate, showEvent and WMShowInstance stay inert.
    FCreated = true;
}

void TfrmMain::FirstRun(TSettings& settings) {
    FirstRunSetup(settings, FHost->IniFile(), [] {
        TMessageBox::Inform(nullptr, kApplicationTitle, kWelcomeText, TMessageIcon::Information);
    });
}

void TfrmMain::FormActivate() {
    if (!FCreated || FDestroyed || Activated) {
        return;
    }
    // Set first: the minimise below may activate the window again.
    Activated = true;
    const TSettingsSnapshot settings = FHost->Settings();
    // Shown minimised already (or hidden into the tray since): showing it again would undo that.
    if (settings->StartMinimized && !isMinimized()) {
        showMinimized();
    }
    if (settings->AutoStartHttp) {
        // Posted, not called, so each server starts from the event loop after activation has
        // finished.
        PostWindowMessage(this, WM_STARTHTTP);
    }
    if (settings->AutoStartFTP) {
        PostWindowMessage(this, WM_STARTFTP);
    }
    if (settings->EnableRemoteAdmin) {
        PostWindowMessage(this, WM_STARTADMIN);
    }
}

void TfrmMain::FormClose(bool& allowClose) {
    // The question comes only while HTTP runs and the close is not an explicit exit; Exit and
    // ExitOnSignal set Exiting first and skip it.
    if (!Exiting && miStopHTTPServer->isEnabled()) {
        allowClose = TMessageBox::Ask(this, kApplicationTitle, kShutdownQuestion);
    }
}

void TfrmMain::FormDestroy() {
    if (FDestroyed) {
        return;
    }
    FDestroyed = true;
    // The host goes before the tray icon, and frmMain is cleared only if it still points at this
    // window.
    FHost.reset();
    FTrayIcon.reset();
    if (frmMain == this) {
        frmMain = nullptr;
    }
}

void TfrmMain::SetServerCommands() {
    const bool http = HTTPRunning();
    miStopHTTPServer->setEnabled(http);
    miStartHTTPServer->setEnabled(!http);
    pmStopHTTPServer->setEnabled(http);
    pmStartHTTPServer->setEnabled(!http);
    const bool ftp = FTPRunning();
    miStopFTPServer->setEnabled(ftp);
    miStartFTPServer->setEnabled(!ftp);
    pmStopFTPServer->setEnabled(ftp);
    pmStartFTPServer->setEnabled(!ftp);
}

void TfrmMain::Perform(TAdminAction action) {
    if (!FHost) {
        return;
    }
    const TServerHost::TActionResult result = FHost->Perform(action);
    // The items are reset after every action, whether it succeeded or failed.
    SetServerCommands();
    (void)result.Report(
        [this](const std::string& reason) { Inform("ERROR:\r\n" + reason); },
        [this](std::string_view name, const std::string& reason) { ReportNotStarted(name, reason); });
}

void TfrmMain::ReportNotStarted(std::string_view name, const std::string& reason) {
    const bool ftp = name == TServerHost::kFTP;
    const TSettingsSnapshot settings = FHost->Settings();
    // The line goes to the page of the server that failed, trimmed to that page's own line limit.
    AddLogLines(*(ftp ? lbFTPLog : lbHTTPLog),
                std::string(name) + " Server Not Started - " + DateTimeToLogDate(NowLocal()) + " - " + reason,
                ftp ? settings->FTPMaxWindowLines : settings->HTTPMaxWindowsLines);
    Inform("ERROR:\r\n" + reason);
}

void TfrmMain::StartHTTPServer(QObject* /*sender*/) {
    Perform(TAdminAction::StartHTTP);
}
void TfrmMain::StopHTTPServer(QObject* /*sender*/) {
    Perform(TAdminAction::StopHTTP);
}
void TfrmMain::StartFTPServer(QObject* /*sender*/) {
    Perform(TAdminAction::StartFTP);
}
void TfrmMain::StopFTPServer(QObject* /*sender*/) {
    Perform(TAdminAction::StopFTP);
}

void TfrmMain::AdminListenFailed(const std::string& reason) {
    const std::string line =
        "Remote Administration Not Started - " + DateTimeToLogDate(NowLocal()) + " - " + reason;
    // Queued so the list is changed on a later turn of this window's event loop; FHost is checked
    // again there, since the host may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            if (FHost) {
                AddLogLines(*lbHTTPLog, line, FHost->Settings()->HTTPMaxWindowsLines);
            }
        },
        Qt::QueuedConnection);
}

void TfrmMain::RestartServers() {
    // Passes the window itself as the sender, as the menu action would pass its entry.
    actRestartExecute(this);
}

void TfrmMain::actRestartExecute(QObject* /*sender*/) {
    Perform(TAdminAction::RestartServers);
}

bool TfrmMain::ModalDialogOpen() {
    return QApplication::activeModalWidget() != nullptr;
}

void TfrmMain::UpdateModalCommands() {
    // Restore brings the window back with its modal window on top, so it stays offered.
    actExit->setEnabled(!ModalDialogOpen());
}

void TfrmMain::Exit(QObject* /*sender*/) {
    // Refused while a modal window is open, which must be closed first.
    if (ModalDialogOpen()) {
        return;
    }
    Exiting = true;
    close();
}

void TfrmMain::ExitOnSignal() {
    // No modal check and no question: the close runs whatever is open.
    Exiting = true;
    close();
}

void TfrmMain::RestoreFromTray(QObject* /*sender*/) {
    showNormal();
    BringToFront();
}

void TfrmMain::BringToFront() {
    raise();
    activateWindow();
    // The main window never comes back without its modal window, which alone takes clicks.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this) {
        if (modal->isMinimized() || !modal->isVisible()) {
            modal->showNormal();
        }
        modal->raise();
        modal->activateWindow();
    }
}

void TfrmMain::Right1Click(QObject* sender) {
    // Shared by all four tab-position entries; the entry's data tag picks the position.
    auto* entry = qobject_cast<QAction*>(sender);
    if (entry == nullptr) {
        return;
    }
    static constexpr QTabWidget::TabPosition kPositions[] = {QTabWidget::North, QTabWidget::South,
                                                             QTabWidget::West, QTabWidget::East};
    const int tag = entry->data().toInt();
    if (tag >= 0 && tag < 4) {
        PageControl1->setTabPosition(kPositions[tag]);
    }
    // Checked again in case the click came from somewhere other than the exclusive group.
    entry->setChecked(true);
}

void TfrmMain::AboutClick(QObject* /*sender*/) {
    // A fresh box on the stack, separate from the splash global.
    TfrmAbout about;
    about.exec();
}

void TfrmMain::miDocumentationClick(QObject* /*sender*/) {
    // The documentation is opened from the program's own HTTP server, so it needs that server
    // running, which the enabled Stop item shows.
    if (miStopHTTPServer->isEnabled()) {
        if (ShellOpen(kDocumentationAddress) == TShellResult::NotFound) {
            Inform(kHelpNotFound);
        }
    } else {
        Inform(kStartServerFirst);
    }
}

void TfrmMain::miRemoteAdministrationClick(QObject* /*sender*/) {
    const std::string address = "http:\\\\localhost:" + std::to_string(FHost->Settings()->RemoteAdminPort);
    if (ShellOpen(address) != TShellResult::Ok) {
        Inform(kRemoteAdminFailed + address);
    }
}

void TfrmMain::OptionsClick(QObject* /*sender*/) {
    // Only one options dialog at a time; a second request raises the open one.
    if (FOptionsDialog) {
        FOptionsDialog->raise();
        FOptionsDialog->activateWindow();
        return;
    }
    const TSettingsSnapshot current = FHost->Settings();
    // The dialog shows the file as it is now: a save, even one without a change, then keeps what
    // was edited in it by hand since it was read. It also shows the choice "-1" itself, where the
    // settings in effect hold the address that stands for, so that a save keeps it.
    TSettingsSnapshot shown = current;
    try {
        auto fromFile = std::make_shared<TSettings>(
            SettingsFromDocument(FHost->IniFile().ReadDocument(), FHost->ProgramDir()));
        fromFile->ServerName = current->ServerName;
        shown = std::move(fromFile);
    } catch (const EIniFileError&) {
        // An unreadable file: the dialog shows the settings in effect; the save reports the file.
    }
    TfrmOptions dialog(this, shown, LocalIPList());
    // Points at the stack dialog only while exec runs, and is cleared before anything else
    // happens.
    FOptionsDialog = &dialog;
    const int result = dialog.exec();
    FOptionsDialog = nullptr;
    // The window may have been torn down during exec, and a dialog closed without saving yields no
    // values; either way nothing is written.
    if (result != QDialog::Accepted || FDestroyed || !FHost || !dialog.SavedValues()) {
        return;
    }
    const TSettings& values = *dialog.SavedValues();
    try {
        SaveSettings(FHost->IniFile(), values, FSettingsWriter);
    } catch (const EIniFileError& error) {
        // The file is as it was, so the settings in effect stay and nothing restarts.
        TMessageBox::Inform(this, kApplicationTitle, error.what(), TMessageIcon::Critical);
        return;
    }
    // "-1" stands for the address it resolves to, so choosing it alone renews nothing.
    if (ResolvedBindAddress(values.IPAddress, LocalIPList()) != current->IPAddress) {
        FHost->RenewHTTPServer();
    }
    // A successful save always restarts the servers, so the new values take effect.
    RestartServers();
}

void TfrmMain::CheckforUpdate1Click(QObject* /*sender*/) {
    // The home address, the proxy and the key are those of the settings in effect now.
    ApplyUpdateSettings(*WebFileInfo, *FHost->Settings());
    WebFileInfo->SetActive(false);
    WebFileInfo->CheckForUpdate();
    WebFileInfo->SetActive(false);
}

void TfrmMain::Inform(const std::string& text) {
    TMessageBox::Inform(this, kApplicationTitle, text);
}

void TfrmMain::WMHTTPLog(const TWindowMessageEvent& message) {
    // The posted message carries the text; the page's line limit is read from the settings in
    // effect now.
    AddLogLines(*lbHTTPLog, message.TextParam(), FHost->Settings()->HTTPMaxWindowsLines);
}

void TfrmMain::WMFTPLog(const TWindowMessageEvent& message) {
    AddLogLines(*lbFTPLog, message.TextParam(), FHost->Settings()->FTPMaxWindowLines);
}

void TfrmMain::WMShowInstance(const TWindowMessageEvent& /*message*/) {
    // A window still being made (or never shown yet) is not shown early.
    if (!FCreated || FDestroyed) {
        return;
    }
    // Covers both a window minimised on the desktop and one hidden into the tray.
    if (isMinimized() || FTrayIcon->Minimized()) {
        showNormal();
    }
    if (isVisible()) {
        BringToFront();
    }
}

void TfrmMain::WMStartFTP(const TWindowMessageEvent& /*message*/) {
    StartFTPServer(this);
}

void TfrmMain::WMStartHTTP(const TWindowMessageEvent& /*message*/) {
    StartHTTPServer(this);
}

void TfrmMain::WMStartAdmin(const TWindowMessageEvent& /*message*/) {
    // No admin thread means there is nothing to start.
    if (TAdminThread* admin = AdminThread()) {
        admin->StartListening();
    }
}

void TfrmMain::WMAdminAction(const TWindowMessageEvent& message) {
    // A parameter that is not a known admin action is ignored.
    if (const std::optional<TAdminAction> action = AdminActionOf(message.WParam())) {
        Perform(*action);
    }
}

bool TfrmMain::event(QEvent* event) {
    // Every window-message event is consumed here; one of the wrong class, or one arriving after
    // FormDestroy, is dropped without reaching QMainWindow.
    if (WindowMessageOfEventType(event->type()) != 0) {
        const auto* message = dynamic_cast<const TWindowMessageEvent*>(event);
        if (message == nullptr || FDestroyed) {
            return true;
        }
        switch (message->Msg()) {
        case WM_HTTPLOG:
            WMHTTPLog(*message);
            break;
        case WM_FTPLOG:
            WMFTPLog(*message);
            break;
        case WM_SHOWINSTANCE:
            WMShowInstance(*message);
            break;
        case WM_STARTFTP:
            WMStartFTP(*message);
            break;
        case WM_STARTHTTP:
            WMStartHTTP(*message);
            break;
        case WM_STARTADMIN:
            WMStartAdmin(*message);
            break;
        case WM_ADMINACTION:
            WMAdminAction(*message);
            break;
        default:
            break;
        }
        return true;
    }
    return QMainWindow::event(event);
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Each activation calls FormActivate, which acts on the first one only.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!FFirstShowSeen) {
        FFirstShowSeen = true;
        // Minimised before the desktop maps the window: a window manager drops a minimise asked
        // for before it has taken the window, as the first activation would be too early.
        if (FCreated && !FDestroyed && FHost->Settings()->StartMinimized) {
            setWindowState(windowState() | Qt::WindowMinimized);
        }
        // A desktop that does not activate new windows must not keep the servers from starting.
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool allowClose = true;
    FormClose(allowClose);
    if (!allowClose) {
        event->ignore();
        return;
    }
    event->accept();
    // Emitted only when the close is accepted, never when the question was declined.
    emit MainFormClosed();
}

} // namespace Corvantis
