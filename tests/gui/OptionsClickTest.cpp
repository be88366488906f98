#include "http/HTTPServerThrd.h"
#include "options/Options.h"
#include "platform/IniFile.h"
#include "platform/LocalHost.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/OptionsTestSupport.h"
#include "window/Main.h"

#include <QGuiApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace Corvantis {
namespace {

using Corvantis::Test::BaseFile;
using Corvantis::Test::FreePort;
using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::WhenModal;

/// The window with the dialog behind its Server Config command.
class OptionsClick : public ::testing::Test {
protected:
    void SetUp() override {
        Corvantis::Test::SetEnv("XDG_CONFIG_HOME", FSandbox.File("config"));
        FSandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=dword:00000000\n");
    }

    std::unique_ptr<TfrmMain> MakeMain(const std::string& ini, TFileWriter writer = {}) {
        FSandbox.Write("prog/corvant.ini", ini);
        return std::make_unique<TfrmMain>(TMainWindowOptions{
            FSandbox.File("prog"), std::make_unique<Corvantis::Test::TFakeTrayShell>(), std::move(writer)});
    }
    [[nodiscard]] std::string Ini() const { return FSandbox.Read("prog/corvant.ini"); }

    static std::string HttpGet(int port, const std::string& host = "127.0.0.1") {
        QTcpSocket socket;
        socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
        if (!socket.waitForConnected(5000)) {
            return {};
        }
        socket.write("GET /missing.html HTTP/1.0\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) {
            reply += socket.readAll();
        }
        return (reply + socket.readAll()).toStdString();
    }

    Corvantis::Test::TSandboxDir FSandbox;
};

TEST_F(OptionsClick, SaveWithTheServerRunningRestartsItOnTheNewPort) {
    const int first = FreePort();
    const int second = FreePort();
    TAnsweredBoxes boxes;
    auto window = MakeMain("[Server]\r\nPort=" + std::to_string(first) + "\r\nIP Address=0.0.0.0\r\n");
    ASSERT_TRUE(window->ServerConfig1->isEnabled() && window->pmOptions->isEnabled());
    window->StartHTTPServer(window.get());
    ASSERT_EQ(window->HTTPServerThread()->ListeningPort(), first);
    const THTTPServerThread* listener = window->HTTPServerThread();

    WhenModal<TfrmOptions>([second](TfrmOptions& dialog) {
        dialog.seHTTPPort->setValue(second);
        QTest::mouseClick(dialog.btnSave, Qt::LeftButton);
    });
    window->ServerConfig1->trigger();

    EXPECT_EQ(TIniDocument::Parse(Ini()).ReadInteger("Server", "Port", 0), second);
    EXPECT_EQ(window->Host()->Settings()->ServerPort, second);
    EXPECT_EQ(window->HTTPServerThread(), listener) << "the same bind address keeps the listener";
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), second);
    EXPECT_NE(HttpGet(second).find("404 Not Found"), std::string::npos);
    EXPECT_EQ(HttpGet(first), "");
    EXPECT_TRUE(boxes.Shown.empty());

    // The automatic address renews the listener when it stands for another address than the one
    // in effect; the server listens again with the saved settings.
    const std::vector<std::string> local = LocalIPList();
    const std::string resolved = ResolvedBindAddress("-1", local);
    WhenModal<TfrmOptions>([](TfrmOptions& dialog) {
        dialog.cbServerAddress->setCurrentIndex(dialog.cbServerAddress->findText("-1"));
        dialog.btnSave->click();
    });
    window->OptionsClick(window.get());
    EXPECT_EQ(TIniDocument::Parse(Ini()).ReadString("Server", "IP Address", ""), "-1");
    EXPECT_EQ(window->Host()->Settings()->IPAddress, resolved);
    EXPECT_EQ(window->HTTPServerThread() != listener, resolved != "0.0.0.0");
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), second);
    // With two addresses or more the server listens on the chosen one only.
    EXPECT_NE(HttpGet(second, local.size() < 2 ? "127.0.0.1" : resolved).find("404 Not Found"),
              std::string::npos);
}

TEST_F(OptionsClick, SaveWithoutAChangeLeavesTheFileByteForByte) {
    TAnsweredBoxes boxes;
    std::string file = BaseFile();
    file.replace(file.find("IP Address=127.0.0.1"), 20, "IP Address=-1");
    auto window = MakeMain(file);
    EXPECT_NE(window->Host()->Settings()->IPAddress, "-1");
    WhenModal<TfrmOptions>([](TfrmOptions& dialog) {
        EXPECT_EQ(dialog.cbServerAddress->currentText().toStdString(), "-1");
        dialog.btnSave->click();
    });
    window->OptionsClick(window.get());
    EXPECT_EQ(Ini(), file);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(OptionsClick, ASaveAfterTheFileWasEditedByHandKeepsTheEditsAndAppliesThem) {
    TAnsweredBoxes boxes;
    const int first = FreePort();
    const int edited = FreePort();
    auto window = MakeMain("; by hand\r\n[Server]\r\nPort=" + std::to_string(first) + "\r\n");
    window->StartHTTPServer(window.get());
    const std::string hand = "; by hand\r\n[Server]\r\nPort=" + std::to_string(edited) +
                             "\r\n[Users]\r\nann=Typed\r\n[Alias]\r\n/a/=/srv/a/\r\n";
    FSandbox.Write("prog/corvant.ini", hand);
    int shownPort = 0;
    WhenModal<TfrmOptions>([&shownPort](TfrmOptions& dialog) {
        shownPort = dialog.seHTTPPort->value();
        dialog.btnSave->click();
    });
    window->OptionsClick(window.get());
    EXPECT_EQ(shownPort, edited) << "the dialog shows the file as it is";
    const TIniDocument saved = TIniDocument::Parse(Ini());
    EXPECT_EQ(saved.ReadInteger("Server", "Port", 0), edited);
    EXPECT_TRUE(PasswordMatches(saved.ReadString("Users", "ann", ""), "Typed"));
    EXPECT_EQ(saved.ReadString("Alias", "/a/", ""), "/srv/a/");
    EXPECT_EQ(window->HTTPServerThread()->ListeningPort(), edited);
    EXPECT_EQ(window->Host()->Settings()->AliasList.Value("/a/"), "/srv/a/");
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(OptionsClick, CancelWritesNothing) {
    TAnsweredBoxes boxes;
    auto window = MakeMain("[Server]\r\nPort=0\r\n");
    const std::string before = Ini();
    const TSettingsSnapshot settings = window->Host()->Settings();
    WhenModal<TfrmOptions>([](TfrmOptions& dialog) {
        dialog.seHTTPPort->setValue(1234);
        dialog.edtUsername->setText("zed");
        dialog.btnUserAddClick();
        dialog.btnClose->click();
    });
    window->OptionsClick(window.get());
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(window->Host()->Settings(), settings);
}

TEST_F(OptionsClick, AFailedWriteLeavesTheFileAndTheSettingsInEffect) {
    TAnsweredBoxes boxes;
    auto window = MakeMain("[Server]\r\nPort=0\r\n[Users]\r\nann=Typed\r\n",
                           [](const std::string&, std::string_view) { return false; });
    const std::string before = Ini();
    const TSettingsSnapshot settings = window->Host()->Settings();
    WhenModal<TfrmOptions>([](TfrmOptions& dialog) {
        dialog.seHTTPPort->setValue(1234);
        dialog.btnSave->click();
    });
    window->OptionsClick(window.get());
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(window->Host()->Settings(), settings) << "no reload";
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text, "Unable to write to " + FSandbox.File("prog/corvant.ini"));
    EXPECT_EQ(boxes.Shown[0].Caption, "ODY Corvantis");
}

TEST_F(OptionsClick, AReadOnlyFolderLeavesTheFileAsItWas) {
    TAnsweredBoxes boxes;
    auto window = MakeMain("[Server]\r\nPort=0\r\n");
    const std::string before = Ini();
    const auto folder = FSandbox.Path() / "prog";
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool privileged = [&] {
        std::ofstream probe(folder / "probe");
        return probe.good();
    }();
    if (privileged) {
        std::filesystem::remove(folder / "probe");
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        GTEST_SKIP() << "this user may write into a read-only folder";
    }
    WhenModal<TfrmOptions>([](TfrmOptions& dialog) {
        dialog.seHTTPPort->setValue(1234);
        dialog.btnSave->click();
    });
    window->OptionsClick(window.get());
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(Ini(), before);
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text, "Unable to write to " + FSandbox.File("prog/corvant.ini"));
}

/// A settings file with `count` users whose passwords stand as typed ("pw<n>").
std::string TypedUsers(int count) {
    std::string ini = "[Server]\r\nPort=0\r\n[Users]\r\n";
    for (int i = 0; i < count; ++i) {
        ini += "user" + std::to_string(i) + "=pw" + std::to_string(i) + "\r\n";
    }
    return ini;
}

/// Watches, while a save runs, its progress window and the settings file.
class TSaveWatch {
public:
    explicit TSaveWatch(std::function<std::string()> file) : FFile(std::move(file)), FBefore(FFile()) {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            ++Ticks;
            if (auto* progress = qApp->findChild<QProgressDialog*>(QStringLiteral("SaveProgress"));
                progress == nullptr) {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (auto* found = window->findChild<QProgressDialog*>(QStringLiteral("SaveProgress"))) {
                        See(*found);
                    }
                }
            } else {
                See(*progress);
            }
        });
        FTimer.start(10);
    }

    int Ticks = 0;
    /// The values the visible progress window showed, in order, each once.
    std::vector<int> Values;
    bool FileChangedWhileHashing = false;
    /// Runs at each tick that finds the progress window visible.
    std::function<void(QProgressDialog&)> OnProgress;

private:
    void See(QProgressDialog& progress) {
        if (!progress.isVisible()) {
            return;
        }
        if (Values.empty() || Values.back() != progress.value()) {
            Values.push_back(progress.value());
        }
        FileChangedWhileHashing = FileChangedWhileHashing || FFile() != FBefore;
        if (OnProgress) {
            OnProgress(progress);
        }
    }

    std::function<std::string()> FFile;
    std::string FBefore;
    QTimer FTimer;
};

TEST_F(OptionsClick, SaveHashesTypedPasswordsOnOtherThreadsWhileTheEventLoopRuns) {
    constexpr int kUsers = 200;
    TAnsweredBoxes boxes;
    auto window = MakeMain(TypedUsers(kUsers));
    window->show();
    TSaveWatch watch([this] { return Ini(); });
    WhenModal<TfrmOptions>([](TfrmOptions& dialog) { dialog.btnSave->click(); });
    window->OptionsClick(window.get());

    EXPECT_TRUE(boxes.Shown.empty());
    ASSERT_GE(watch.Values.size(), 3U)
        << "the progress window was shown and moved on while the event loop ran";
    EXPECT_TRUE(std::is_sorted(watch.Values.begin(), watch.Values.end()));
    EXPECT_FALSE(watch.FileChangedWhileHashing) << "the file is replaced once every hash is made";
    const TIniDocument saved = TIniDocument::Parse(Ini());
    for (int i = 0; i < kUsers; ++i) {
        const std::string stored = saved.ReadString("Users", "user" + std::to_string(i), "");
        ASSERT_TRUE(IsPasswordHash(stored)) << i << " " << stored;
        if (i % 50 == 0) {
            EXPECT_TRUE(PasswordMatches(stored, "pw" + std::to_string(i))) << i;
        }
    }
    EXPECT_EQ(window->Host()->Settings()->UsersList.Value("user7"), saved.ReadString("Users", "user7", ""));
}

TEST_F(OptionsClick, ACancelledHashingKeepsTheDialogItsEditsAndTheFile) {
    TAnsweredBoxes boxes;
    auto window = MakeMain(TypedUsers(200));
    const std::string before = Ini();
    TSaveWatch watch([this] { return Ini(); });
    bool cancelled = false;
    watch.OnProgress = [&](QProgressDialog& progress) {
        if (auto* cancel = progress.findChild<QPushButton*>(); cancel != nullptr && cancel->isVisible()) {
            cancel->click();
            cancelled = true;
        }
    };
    bool stayedOpen = false;
    WhenModal<TfrmOptions>([&](TfrmOptions& dialog) {
        dialog.seHTTPPort->setValue(1234);
        dialog.btnSave->click();
        EXPECT_TRUE(Corvantis::Test::WaitUntil([&] { return cancelled; }));
        Corvantis::Test::DrainEvents();
        stayedOpen = dialog.isVisible() && dialog.btnSave->isEnabled() && dialog.nbPages->isEnabled() &&
                     dialog.seHTTPPort->value() == 1234 && dialog.Values().UsersList.Value("user3") == "pw3";
        dialog.btnClose->click();
    });
    window->OptionsClick(window.get());
    EXPECT_FALSE(watch.Values.empty()) << "the progress window was shown";
    EXPECT_TRUE(stayedOpen)
        << "the dialog stays open, taking input, with its edits and the passwords as typed";
    EXPECT_EQ(Ini(), before);
    EXPECT_TRUE(boxes.Shown.empty());
}

TEST_F(OptionsClick, SaveRefusesTheRemoteAdministrationWithoutAUserNameAndKeepsTheDialogOpen) {
    for (const bool enabled : {true, false}) {
        TAnsweredBoxes boxes;
        auto window = MakeMain("[Server]\r\nPort=8080\r\n");
        bool open = false;
        WhenModal<TfrmOptions>([&](TfrmOptions& dialog) {
            dialog.cbEnableRemoteAdmin->setChecked(enabled);
            dialog.btnSave->click();
            open = dialog.isVisible();
            if (open) {
                dialog.edtRemoteUser->setText(QStringLiteral("admins"));
                dialog.btnSave->click();
            }
        });
        window->OptionsClick(window.get());
        const TIniDocument saved = TIniDocument::Parse(Ini());
        EXPECT_EQ(saved.ReadBool("Security", "Enable Remote Admin", !enabled), enabled);
        if (!enabled) {
            EXPECT_FALSE(open) << "a disabled site needs no user";
            EXPECT_TRUE(boxes.Shown.empty());
            continue;
        }
        EXPECT_TRUE(open) << "the dialog stays open with its edits";
        ASSERT_EQ(boxes.Shown.size(), 1U);
        EXPECT_EQ(boxes.Shown[0].Text,
                  "Warning:\r\n\r\nThe remote administration is enabled without a user name, so nobody could "
                  "log in to it; choose its user or group with the buttons beside \"User Name:\".");
        EXPECT_EQ(boxes.Shown[0].Icon, TMessageIcon::Warning);
        EXPECT_EQ(saved.ReadString("Security", "Remote User", ""), "admins") << "saved once a user is named";
    }
}

TEST_F(OptionsClick, ClicksOnTheDialogEarlyInASaveChangeNothingItSavesAndItsCancelSavesNothing) {
    constexpr int kUsers = 200;
    struct Case {
        std::vector<const char*> buttons;
        bool saves;
    };
    // Delete the chosen (last) user and Save once more; Cancel.
    const std::vector<Case> cases = {{{"btnUserDelete", "btnSave"}, true}, {{"btnClose"}, false}};
    for (const auto& c : cases) {
        const std::string clicked = c.buttons.front();
        TAnsweredBoxes boxes;
        auto window = MakeMain(TypedUsers(kUsers));
        const std::string before = Ini();
        bool clickedWhileSaving = false;
        bool progressShownAtOnce = false;
        int progressWindowsAtOnce = 0;
        QTimer count;
        WhenModal<TfrmOptions>([&](TfrmOptions& dialog) {
            QObject::connect(&count, &QTimer::timeout, &dialog, [&] {
                const auto shown = dialog.findChildren<QProgressDialog*>(QStringLiteral("SaveProgress"));
                progressWindowsAtOnce = std::max(progressWindowsAtOnce, static_cast<int>(shown.size()));
            });
            count.start(5);
            dialog.tvPages->setCurrentItem(
                dialog.tvPages->findItems(QStringLiteral("Users"), Qt::MatchExactly | Qt::MatchRecursive)
                    .value(0));
            dialog.lvUsers->scrollToItem(dialog.lvUsers->item(kUsers - 1, 0));
            Corvantis::Test::ClickRow(*dialog.lvUsers, kUsers - 1);
            EXPECT_TRUE(dialog.btnUserDelete->isEnabled());
            QTimer::singleShot(100, &dialog, [&] {
                const auto* progress = dialog.findChild<QProgressDialog*>(QStringLiteral("SaveProgress"));
                progressShownAtOnce = progress != nullptr && progress->isVisible();
                clickedWhileSaving = dialog.isVisible() && Ini() == before;
                for (const char* button : c.buttons) {
                    Corvantis::Test::Click(dialog, button);
                }
            });
            Corvantis::Test::Click(dialog, "btnSave");
        });
        window->OptionsClick(window.get());
        count.stop();

        EXPECT_TRUE(clickedWhileSaving) << clicked;
        EXPECT_TRUE(progressShownAtOnce) << clicked;
        EXPECT_EQ(progressWindowsAtOnce, 1) << clicked << ": one hashing at a time";
        EXPECT_TRUE(boxes.Shown.empty()) << clicked;
        if (!c.saves) {
            EXPECT_EQ(Ini(), before) << clicked;
            continue;
        }
        const TIniDocument saved = TIniDocument::Parse(Ini());
        for (int i = 0; i < kUsers; ++i) {
            const std::string stored = saved.ReadString("Users", "user" + std::to_string(i), "");
            ASSERT_TRUE(IsPasswordHash(stored)) << clicked << " " << i << " " << stored;
            if (i % 40 == 0 || i >= kUsers - 2) {
                EXPECT_TRUE(PasswordMatches(stored, "pw" + std::to_string(i))) << clicked << " " << i;
            }
        }
    }
}

/// How far the centre of a window may stand from that of the window it is centred on: about a
/// title bar, since a window frame may be counted on one side and not yet on the other.
constexpr int kCentredSlack = 20;

/// Where the progress window of a save stands when it comes up and a moment later; it is then
/// cancelled, so that the hashing ends early.
class TProgressPlacement : public QObject {
public:
    TProgressPlacement() { qApp->installEventFilter(this); }
    ~TProgressPlacement() override { qApp->removeEventFilter(this); }
    TProgressPlacement(const TProgressPlacement&) = delete;
    TProgressPlacement& operator=(const TProgressPlacement&) = delete;

    std::optional<QRect> AtOnce;
    std::optional<QRect> Later;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* progress = qobject_cast<QProgressDialog*>(watched);
        if (event->type() != QEvent::Show || progress == nullptr ||
            progress->objectName() != QStringLiteral("SaveProgress") || AtOnce) {
            return false;
        }
        // Once show() has done its work: what the user sees first.
        QTimer::singleShot(0, progress, [this, progress] { AtOnce = progress->frameGeometry(); });
        QTimer::singleShot(150, progress, [this, progress] {
            Later = progress->frameGeometry();
            if (auto* cancel = progress->findChild<QPushButton*>()) {
                cancel->click();
            }
        });
        return false;
    }
};

TEST_F(OptionsClick, TheSaveProgressWindowComesUpCentredOnTheDialogWhereverItStands) {
    struct Case {
        const char* place;
        const char* page;
        std::optional<Qt::Corner> dialogCorner; ///< the screen's corner it is moved to; none: where it opens
        bool mainAtTopLeft;
    };
    const std::vector<Case> cases = {
        {"where it opens", "IP Security", std::nullopt, false},
        {"at the screen's top left", "Users", Qt::TopLeftCorner, false},
        {"at the screen's bottom right, the main window at its top left", "Groups", Qt::BottomRightCorner,
         true},
    };
    for (const auto& c : cases) {
        TAnsweredBoxes boxes;
        auto window = MakeMain(TypedUsers(200));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        constexpr int kMargin = 8;
        if (c.mainAtTopLeft) {
            window->move(screen.topLeft() + QPoint(kMargin, kMargin));
        }
        window->show();
        TProgressPlacement placement;
        QRect dialogFrame;
        WhenModal<TfrmOptions>([&](TfrmOptions& dialog) {
            dialog.tvPages->setCurrentItem(
                dialog.tvPages->findItems(QString::fromLatin1(c.page), Qt::MatchExactly | Qt::MatchRecursive)
                    .value(0));
            if (c.dialogCorner == Qt::TopLeftCorner) {
                dialog.move(screen.topLeft() + QPoint(kMargin, kMargin));
            } else if (c.dialogCorner == Qt::BottomRightCorner) {
                const QSize frame = dialog.frameGeometry().size();
                dialog.move(screen.bottomRight() - QPoint(frame.width() + kMargin, frame.height() + kMargin));
            }
            Corvantis::Test::DrainEvents();
            dialogFrame = dialog.frameGeometry();
            Corvantis::Test::Click(dialog, "btnSave");
            EXPECT_TRUE(Corvantis::Test::WaitUntil([&] {
                const auto shown = dialog.findChildren<QProgressDialog*>(QStringLiteral("SaveProgress"));
                return placement.Later &&
                       std::none_of(shown.begin(), shown.end(), [](auto* p) { return p->isVisible(); });
            })) << c.place;
            Corvantis::Test::Click(dialog, "btnClose");
        });
        window->OptionsClick(window.get());

        ASSERT_TRUE(placement.AtOnce && placement.Later) << c.place << ": the progress window was shown";
        for (const auto& [when, frame] :
             {std::pair{"at once", *placement.AtOnce}, std::pair{"later", *placement.Later}}) {
            const QPoint off = frame.center() - dialogFrame.center();
            EXPECT_LE(std::max(std::abs(off.x()), std::abs(off.y())), kCentredSlack)
                << c.place << ", " << when << ": the progress window's centre is " << off.x() << ", "
                << off.y() << " from the dialog's";
        }
    }
}

TEST_F(OptionsClick, SaveRefusesTwoServersOnOnePortAndKeepsTheDialogOpen) {
    struct Case {
        int http;
        int ftp;
        int admin;
        bool adminEnabled;
        std::string warning; ///< empty: the save goes through
    };
    const std::vector<Case> cases = {
        {2121, 2121, 34010, false,
         "Warning:\r\n\r\nThe HTTP server and the FTP server are both set to port 2121; each server needs a "
         "port of its own."},
        {34010, 2121, 34010, true,
         "Warning:\r\n\r\nThe HTTP server and the remote administration are both set to port 34010; each "
         "server needs a port of its own."},
        {34010, 2121, 34010, false, ""},
        {8080, 34010, 34010, true,
         "Warning:\r\n\r\nThe FTP server and the remote administration are both set to port 34010; each "
         "server needs a port of its own."},
    };
    for (const auto& c : cases) {
        TAnsweredBoxes boxes;
        auto window =
            MakeMain("[Server]\r\nPort=8080\r\n[FTP]\r\nPort=2121\r\n[Security]\r\nRemote User=admin\r\n");
        const std::string before = Ini();
        bool open = false;
        WhenModal<TfrmOptions>([&](TfrmOptions& dialog) {
            dialog.seHTTPPort->setValue(c.http);
            dialog.seFTPPort->setValue(c.ftp);
            dialog.seAdminPort->setValue(c.admin);
            dialog.cbEnableRemoteAdmin->setChecked(c.adminEnabled);
            dialog.btnSave->click();
            open = dialog.isVisible() && dialog.seHTTPPort->value() == c.http;
            if (open) {
                dialog.seHTTPPort->setValue(8081);
                dialog.seFTPPort->setValue(2122);
                dialog.btnSave->click();
            }
            if (dialog.isVisible()) {
                dialog.btnClose->click();
            }
        });
        window->OptionsClick(window.get());
        const TIniDocument saved = TIniDocument::Parse(Ini());
        if (c.warning.empty()) {
            EXPECT_FALSE(open) << c.http;
            EXPECT_TRUE(boxes.Shown.empty()) << c.http;
            EXPECT_EQ(saved.ReadInteger("Server", "Port", -1), c.http);
            continue;
        }
        EXPECT_TRUE(open) << "the dialog stays open with its edits: " << c.http;
        ASSERT_EQ(boxes.Shown.size(), 1U) << c.http;
        EXPECT_EQ(boxes.Shown[0].Text, c.warning);
        EXPECT_EQ(boxes.Shown[0].Icon, TMessageIcon::Warning);
        EXPECT_EQ(saved.ReadInteger("Server", "Port", -1), 8081) << "saved once the ports differ";
    }
}

TEST_F(OptionsClick, TheOpenDialogIsModalAndASecondCommandOnlyRaisesIt) {
    TAnsweredBoxes boxes;
    auto window = MakeMain("[Server]\r\nPort=0\r\n");
    window->show();
    int dialogs = 0;
    WhenModal<TfrmOptions>([&window, &dialogs](TfrmOptions& dialog) {
        dialogs = static_cast<int>(window->findChildren<TfrmOptions*>().size());
        window->pmOptions->trigger();
        window->OptionsClick(window.get());
        dialogs += static_cast<int>(window->findChildren<TfrmOptions*>().size());
        window->Exit(window.get());
        window->RestoreFromTray(window.get());
        EXPECT_FALSE(window->Exiting) << "Exit refuses while the dialog is open";
        EXPECT_TRUE(dialog.isVisible());
        dialog.btnClose->click();
    });
    window->OptionsClick(window.get());
    EXPECT_EQ(dialogs, 2) << "one dialog before and after the second command";
    EXPECT_TRUE(window->findChildren<TfrmOptions*>().empty()) << "released after it closed";
}

} // namespace
} // namespace Corvantis
