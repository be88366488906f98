#pragma once
/// The control window: the two log pages, the menus and the tray icon, the commands that start,
/// stop and restart the servers of its server host, the first run, and the window messages the
/// servers and a second start of the program send it.

#include "core/Globals.h"
#include "core/SaveSettings.h"
#include "core/Version.h"
#include "host/FirstRun.h"
#include "host/ServerHost.h"
#include "platform/qt/WindowMessages.h"
#include "window/ODYTrayIcon.h"

#include <QActionGroup>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Corvantis {

class TWebFileInfo;

/// The main window's title; a second start looks for it.
inline constexpr const char* kMainWindowTitle = "Corvantis - " CORVANTIS_VERSION;
/// The application's title: captions of the message boxes and the tray icon's fallback tip.
inline constexpr const char* kApplicationTitle = "ODY Corvantis";
/// The address the Documentation command opens, as the shell is given it.
inline constexpr const char* kDocumentationAddress = "http:\\\\localhost\\syshelp\\index.html";

/// What a test or the program body chooses for a new main window.
struct TMainWindowOptions {
    /// The program folder; the executable's folder when empty.
    std::string ProgramDir;
    /// The notification area; the desktop's when none is given.
    std::unique_ptr<TTrayShell> TrayShell;
    /// What stores the settings file when the configuration dialog is saved (the atomic
    /// replacement when empty).
    TFileWriter SettingsWriter = {};
};

/// Appends the CR LF separated lines of `text` to `list` (a last line without CR LF counts too;
/// an empty text adds nothing), drops the oldest lines beyond `maxLines` (below 0 counts as 0) and
/// selects the last line.
void AddLogLines(QListWidget& list, const std::string& text, int maxLines);

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    /// Creates the window and everything it owns (FormCreate); throws when a step fails, e.g.
    /// EIniWriteError "Unable to write to <path>" from the first-run entries of the settings file.
    explicit TfrmMain(TMainWindowOptions options = {});
    /// FormDestroy: ends the server host (its threads first, then the shared objects).
    ~TfrmMain() override;

    // The form's events.
    void FormCreate();
    void FormActivate();
    /// The close of the window; `allowClose` in and out.
    void FormClose(bool& allowClose);
    void FormDestroy();

    // Commands.
    void StartHTTPServer(QObject* sender);
    void StopHTTPServer(QObject* sender);
    void StartFTPServer(QObject* sender);
    void StopFTPServer(QObject* sender);
    /// The restart of the running servers with the settings read afresh.
    void RestartServers();
    void actRestartExecute(QObject* sender);
    void Exit(QObject* sender);
    /// Exit as a termination signal asks for it: also while a modal window is open.
    void ExitOnSignal();
    void RestoreFromTray(QObject* sender);
    void Right1Click(QObject* sender);
    void AboutClick(QObject* sender);
    void miDocumentationClick(QObject* sender);
    void miRemoteAdministrationClick(QObject* sender);
    /// The configuration dialog; on "Save" the settings file is written, the HTTP listener
    /// renewed when the bind address changed, and the servers restarted. While it is open a
    /// second call only brings it to the front.
    void OptionsClick(QObject* sender);
    /// Checks the product page for a newer version, fetching it anew each time.
    void CheckforUpdate1Click(QObject* sender);

    // Window messages.
    void WMHTTPLog(const TWindowMessageEvent& message);
    void WMFTPLog(const TWindowMessageEvent& message);
    void WMShowInstance(const TWindowMessageEvent& message);
    void WMStartFTP(const TWindowMessageEvent& message);
    void WMStartHTTP(const TWindowMessageEvent& message);
    void WMStartAdmin(const TWindowMessageEvent& message);
    void WMAdminAction(const TWindowMessageEvent& message);

    /// Whether each server runs, as the server host holds it for every thread (the remote
    /// administration's status page reads it there).
    [[nodiscard]] bool HTTPRunning() const { return FHost && FHost->Running(TServerHost::kHTTP); }
    [[nodiscard]] bool FTPRunning() const { return FHost && FHost->Running(TServerHost::kFTP); }
    bool Exiting = false;
    bool Activated = false;
    /// True once FormCreate has finished.
    [[nodiscard]] bool Created() const { return FCreated; }

    [[nodiscard]] const std::string& ProgramDir() const { return FProgramDir; }
    [[nodiscard]] TServerHost* Host() const { return FHost.get(); }
    [[nodiscard]] THTTPServerThread* HTTPServerThread() const {
        return FHost ? FHost->HTTPServer() : nullptr;
    }
    /// The remote administration thread; none when EnableRemoteAdmin was off at creation.
    [[nodiscard]] TAdminThread* AdminThread() const { return FHost ? FHost->AdminThread() : nullptr; }
    [[nodiscard]] TLogClass* HTTPLog() const { return FHost ? FHost->HTTPLog() : nullptr; }
    [[nodiscard]] THTMLCache* FileCache() const { return FHost ? &FHost->FileCache() : nullptr; }
    [[nodiscard]] TIniFile* IniFile() const { return FHost ? &FHost->IniFile() : nullptr; }
    [[nodiscard]] TODYTrayIcon& ODYTrayIcon1() const { return *FTrayIcon; }

    // Controls (object names as here).
    QTabWidget* PageControl1;
    QWidget* tsHTTPServer;
    QListWidget* lbHTTPLog;
    QWidget* tsFTPServer;
    QListWidget* lbFTPLog;
    QMenuBar* MainMenu1;
    QMenu* miFile;
    QAction* miStartHTTPServer;
    QAction* miStopHTTPServer;
    QAction* miStartFTPServer;
    QAction* miStopFTPServer;
    QAction* miExit;
    QMenu* miOptions;
    QAction* ServerConfig1;
    QAction* miRemoteAdministration;
    QAction* CheckforUpdate1;
    QMenu* miHelp;
    QAction* miDocumentation;
    QAction* miAboutODYCorvantis;
    QMenu* PopupMenu1;
    QAction* Restore1;
    QAction* pmRestartServer;
    QAction* pmStartHTTPServer;
    QAction* pmStopHTTPServer;
    QAction* pmStartFTPServer;
    QAction* pmStopFTPServer;
    QAction* pmOptions;
    QAction* pmAbout;
    QMenu* PopupMenu2;
    QAction* Top1;
    QAction* Bottom1;
    QAction* Left1;
    QAction* Right1;
    QObject* alStartHTTP;
    QAction* actStartHTTP;
    QAction* actStopHTTP;
    QAction* actServerConfig;
    QAction* aclAbout;
    QAction* actStartFTP;
    QAction* actStopFTP;
    QAction* actExit;
    QAction* actRestore;
    QAction* actRestart;
    /// The update check, with the form's version, tag names and options.
    std::unique_ptr<TWebFileInfo> WebFileInfo;

signals:
    /// The window has closed for good: the program's message loop should end.
    void MainFormClosed();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void FirstRun(TSettings& settings);
    /// Has the server host carry out `action`, then shows in the start and stop commands which
    /// servers run and tells the user of a failed reload or a refused listen.
    void Perform(TAdminAction action);
    /// Sets the start and stop commands of both servers, in the menu and the tray menu, to whether
    /// the server host runs them.
    void SetServerCommands();
    /// The log line on the server's page and the box of a refused listen.
    void ReportNotStarted(std::string_view name, const std::string& reason);
    /// Shows on the HTTP log page that the remote administration cannot listen, and why
    /// (from any thread).
    void AdminListenFailed(const std::string& reason);
    /// Raises and activates the shown main window and, above it, the modal window that is open.
    void BringToFront();
    /// True while a modal dialog is open (the menus then offer no close).
    [[nodiscard]] static bool ModalDialogOpen();
    void UpdateModalCommands();
    void Inform(const std::string& text);

    std::string FProgramDir;
    std::unique_ptr<TODYTrayIcon> FTrayIcon;
    TWindowMessageSink FSink{this};
    std::unique_ptr<TServerHost> FHost;
    QActionGroup* FTabPositions = nullptr;
    TFileWriter FSettingsWriter;
    QPointer<QDialog> FOptionsDialog;
    bool FCreated = false;
    bool FDestroyed = false;
    bool FFirstShowSeen = false;
};

/// The main window while it exists (set before its creation runs), else null.
extern TfrmMain* frmMain;

} // namespace Corvantis
