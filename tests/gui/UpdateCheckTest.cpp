/*
 * Tests TWebFileInfo, the update check. It fetches a product page from TProductServer and reads
 * the version, download address and other tags from it. It compares that version with the current
 * one, which the texts below show as 0.52. It then asks through message boxes that TAnsweredBoxes
 * records and answers, and saves the download where the SaveDialog hook says. It checks the
 * signature beside the download against UpdatePublicKey, and only a verified file is made
 * executable, opened and followed by OnTerminate. The fixture routes every hook into fields that
 * the tests assert on: box captions, proposed names, browser calls and termination counts.
 */
#include "update/UpdateCheck.h"

#include "core/Globals.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/ProductServer.h"
#include "tests/support/SigningKeys.h"
#include "window/Main.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>

namespace Corvantis {
namespace {

using Corvantis::Test::NewKeyPair;
using Corvantis::Test::ProductPage;
using Corvantis::Test::Sign;
using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::TKeyPair;
using Corvantis::Test::TProductServer;
using Corvantis::Test::TRoute;
using Corvantis::Test::WaitUntil;

/// The names in a folder, hidden ones included.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    // entryList keeps the QDir's default order by name, which the expected name lists rely on.
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden)) {
        names.push_back(name.toStdString());
    }
    return names;
}

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The check is set up the way the main window sets it up, and then only the home address
        // is moved to the local test server.
        SetUpMainWindowUpdateCheck(FCheck);
        FCheck.SetHomeURL(FServer.URL("/corvantis/"));
        // 2000 ms bounds a silent transfer, so a test that goes wrong cannot hang.
        FCheck.TransferTimeoutMs = 2000;
        // Each proposed file name is recorded. With FSaveAs unset the hook returns nothing, which
        // the check takes as a cancelled dialog; otherwise it returns the path with FSaveFilter as
        // the chosen filter.
        FCheck.SaveDialog = [this](const std::string& proposed) -> std::optional<TSaveChoice> {
            FProposedNames.push_back(proposed);
            if (!FSaveAs) {
                return std::nullopt;
            }
            return TSaveChoice{*FSaveAs, FSaveFilter};
        };
        // Counting terminations replaces ending the process, so the test can see whether the
        // program would have quit.
        FCheck.OnTerminate = [this] { ++FTerminations; };
        // keep.txt lets the FolderNames checks show that a failed or cancelled download neither
        // leaves a file behind nor removes others.
        FSandbox.Write("downloads/keep.txt", "");
    }

    /// A newer version on the page, its download (signed with FKey) and the signature beside it.
    void OfferUpdate(const std::string& data, bool sign = true) {
        // 0.53 is newer than the current 0.52, so every check against this page offers a download.
        FServer.Routes["/corvantis/"] = {200, "OK",
                                         ProductPage("0.53", FServer.URL("/files/corvantis-0.53.bin"))};
        FServer.Routes["/files/corvantis-0.53.bin"] = {200, "OK", data};
        // Without sign, no .sig route exists, so the server answers the signature request as not
        // found.
        if (sign) {
            FServer.Routes["/files/corvantis-0.53.bin.sig"] = {200, "OK", Sign(FKey, data)};
        }
        FCheck.UpdatePublicKey = FKey.PublicHex;
        FSaveAs = FSandbox.File("downloads/corvantis-0.53.bin");
    }

    [[nodiscard]] std::vector<std::string> Captions() const {
        std::vector<std::string> captions;
        for (const auto& box : FBoxes.Shown) {
            captions.push_back(box.Caption);
        }
        return captions;
    }

    Corvantis::Test::TSandboxDir FSandbox;
    TAnsweredBoxes FBoxes;
    Corvantis::Test::TRecordingBrowser FBrowser{FSandbox};
    TProductServer FServer;
    TWebFileInfo FCheck;
    // Each test gets a fresh key pair; the cases with a bad signature make yet another one.
    TKeyPair FKey = NewKeyPair();
    std::optional<std::string> FSaveAs;
    int FSaveFilter = 3;
    std::vector<std::string> FProposedNames;
    int FTerminations = 0;
};

TEST_F(UpdateCheck, ANewerSignedVersionIsDownloadedStartedAndTheProgramEnds) {
    const std::string data = "#!/bin/sh\necho the update\n";
    OfferUpdate(data);
    EXPECT_TRUE(FCheck.CheckForUpdate());

    // Two boxes are expected, the download question and the install question; on failure the last
    // box's text shows where it went wrong.
    ASSERT_EQ(FBoxes.Shown.size(), 2U) << FBoxes.Shown.back().Text;
    EXPECT_EQ(FBoxes.Shown[0].Caption, "Update Available");
    EXPECT_EQ(FBoxes.Shown[0].Text,
              "Current version is 0.52.\r\nVersion 0.53 is available.\r\nDownload the update?");
    EXPECT_EQ(FBoxes.Shown[0].Icon, TMessageIcon::Question);
    EXPECT_EQ(FBoxes.Shown[1].Caption, "Install Update");
    EXPECT_EQ(FBoxes.Shown[1].Text,
              "Do you want to install the update now?\r\nThis will close ODY Corvantis.");
    // The proposed name is the last part of the download address.
    EXPECT_EQ(FProposedNames, (std::vector<std::string>{"corvantis-0.53.bin"}));

    EXPECT_EQ(FSandbox.Read("downloads/corvantis-0.53.bin"), data);
    // Only a verified download is given the executable bit; the unverified cases further down
    // check the opposite.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(*FSaveAs)).isExecutable()) << "a verified update may run";
    EXPECT_EQ(FolderNames(FSandbox.File("downloads")),
              (std::vector<std::string>{"corvantis-0.53.bin", "keep.txt"}));
    // The saved file itself is handed to the recording browser with no further arguments, and then
    // OnTerminate runs once.
    EXPECT_EQ(FBrowser.Calls(1), (std::vector<std::string>{*FSaveAs})) << "the file alone, no run parameters";
    EXPECT_EQ(FTerminations, 1);
    EXPECT_EQ(FCheck.SignatureCheck(), TSignatureCheck::Verified);
    EXPECT_EQ(FCheck.ProductDate(), EncodeDateTime(2001, 2, 3, 0, 0, 0));

    ASSERT_FALSE(FServer.Requests.empty());
    // The first request is the page fetch; its User-Agent header is checked there.
    EXPECT_NE(FServer.Requests[0].find("User-Agent: Mozilla/3.0 (compatible)"), std::string::npos)
        << FServer.Requests[0];
}

TEST_F(UpdateCheck, VersionsThatAreNotNewerFindNoUpdate) {
    // Older, equal, an extra component (0.52.1), a shorter number (0.5) and an empty version all
    // count as not newer.
    for (const std::string version : {"0.51", "0.52", "0.52.1", "0.5", ""}) {
        FServer.Routes["/corvantis/"] = {200, "OK", ProductPage(version, FServer.URL("/files/u.bin"))};
        FBoxes.Shown.clear();
        // SetActive(false) comes before every repeated check in these tests.
        FCheck.SetActive(false);
        EXPECT_FALSE(FCheck.CheckForUpdate()) << version;
        ASSERT_EQ(FBoxes.Shown.size(), 1U) << version;
        EXPECT_EQ(FBoxes.Shown[0].Caption, "No Update Found");
        EXPECT_EQ(FBoxes.Shown[0].Text, "There is no update available.");
        EXPECT_EQ(FBoxes.Shown[0].Icon, TMessageIcon::Information);
    }
    EXPECT_TRUE(FProposedNames.empty());
}

TEST_F(UpdateCheck, AnsweringNoToTheDownloadEndsTheDialogue) {
    OfferUpdate("data");
    // A No to the first box ends the check at once: no save dialog and no request for the
    // download.
    FBoxes.Answers = {TMessageAnswer::No};
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Update Available"}));
    EXPECT_TRUE(FProposedNames.empty());
    EXPECT_EQ(FServer.RequestsFor("/files/corvantis-0.53.bin"), 0U);
}

TEST_F(UpdateCheck, ABadDateOrMissingTagsAreNoErrors) {
    // February 31 does not parse, so ProductDate stays 0 while the raw tag text is still kept in
    // the page values.
    FServer.Routes["/corvantis/"] = {200, "OK",
                                     "<META HTTP-EQUIV=\"ody-date\" CONTENT=\"Feb 31, 2001\">\r\n"
                                     "<META HTTP-EQUIV=\"ody-version\" CONTENT=\"0.52\">\r\n"};
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No Update Found"}));
    EXPECT_EQ(FCheck.ProductDate(), 0);
    EXPECT_EQ(FCheck.Page().ProductDateStr, "Feb 31, 2001");

    // A page with none of the tags leaves every page value at its default and is still no error.
    FServer.Routes["/corvantis/"] = {200, "OK", "<html>no tags at all</html>"};
    FBoxes.Shown.clear();
    FCheck.SetActive(false);
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No Update Found"}));
    EXPECT_EQ(FCheck.Page(), TWfiPageValues{});
}

TEST_F(UpdateCheck, RefusesWithoutHomeAddressOrTagsAndEachCheckHasItsOwnErrorText) {
    // A 404 page gives two boxes: one plain box with only the status code, then the connection
    // warning that quotes the status reason.
    FServer.Routes["/corvantis/"] = {404, "Not Found", "gone"};
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 2U);
    EXPECT_EQ(FBoxes.Shown[0].Caption, "ODY Corvantis");
    EXPECT_EQ(FBoxes.Shown[0].Text, "404");
    EXPECT_EQ(FBoxes.Shown[0].Icon, TMessageIcon::None);
    EXPECT_EQ(FBoxes.Shown[1].Caption, "Connection Error");
    EXPECT_EQ(FBoxes.Shown[1].Text,
              "Could not retrieve version information from the Internet.\r\nError: \"Not Found.\"");
    EXPECT_EQ(FBoxes.Shown[1].Icon, TMessageIcon::Warning);

    FBoxes.Shown.clear();
    // With InfoTags emptied, the check refuses before fetching. The second box says "Error
    // unknown", which shows that the previous check's error text was not carried over.
    FCheck.InfoTags = {};
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 2U);
    EXPECT_EQ(FBoxes.Shown[0].Caption, "Missing Tag Information");
    EXPECT_EQ(FBoxes.Shown[0].Text,
              "Can not retrieve version information\r\nbecause no tag information was provided.");
    EXPECT_EQ(FBoxes.Shown[1].Text,
              "Could not retrieve version information from the Internet.\r\nError unknown.")
        << "the last check's error is not reported again";

    // A fresh object has tags but no home address, so it stops with its own box before any
    // request.
    TWebFileInfo fresh;
    fresh.InfoTags = ProductPageTags();
    FBoxes.Shown.clear();
    EXPECT_FALSE(fresh.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Missing Home URL", "Connection Error"}));
    EXPECT_EQ(FBoxes.Shown[0].Text,
              "Can not retrieve version information\r\nbecause no home url was provided.");
}

TEST_F(UpdateCheck, HomeAddressesMustBeWebAddresses) {
    const std::string first = FCheck.HomeURL();
    // SetHomeURL ignores anything but an http or https address and keeps the previous one. The
    // scheme is matched without regard to case, so the upper-case address below is taken.
    for (const std::string refused : {"ftp://example.org/", "http:/", "file:///etc/passwd", ""}) {
        FCheck.SetHomeURL(refused);
        EXPECT_EQ(FCheck.HomeURL(), first) << refused;
    }
    FCheck.SetHomeURL("HTTP://EXAMPLE.ORG/");
    EXPECT_EQ(FCheck.HomeURL(), "HTTP://EXAMPLE.ORG/");
    FCheck.SetHomeURL("https://example.org/corvantis/");
    EXPECT_EQ(FCheck.HomeURL(), "https://example.org/corvantis/");
    // Setting an empty option set still leaves wfioDisplayUI in it.
    FCheck.SetOptions({});
    EXPECT_EQ(FCheck.Options(), (TWfiOptions{TWfiOption::wfioDisplayUI}));
}

TEST_F(UpdateCheck, TheWindowsFontFollowsTheOwnerUntilOneIsSet) {
    QWidget owner;
    QFont ownerFont(QStringLiteral("Serif"));
    ownerFont.setPixelSize(17);
    owner.setFont(ownerFont);
    // With an owner, the windows' font is the owner's until SetUIFont gives one of their own and
    // clears UIOwnerFont.
    TWebFileInfo check(&owner);
    EXPECT_EQ(check.GetUIFont().pixelSize(), 17);
    QFont chosen(QStringLiteral("Sans"));
    chosen.setPixelSize(11);
    check.SetUIFont(chosen);
    EXPECT_FALSE(check.UIOwnerFont);
    EXPECT_EQ(check.GetUIFont().pixelSize(), 11);
}

TEST_F(UpdateCheck, FollowsRedirectsUpToFive) {
    // HTTP redirects: five are followed, a sixth is refused.
    for (int i = 1; i <= 6; ++i) {
        // /r1 through /r6 each answer 302 to the next path. Starting at /r1 means five redirects
        // before /r6 answers with 0.52, so the check succeeds.
        FServer.Routes["/r" + std::to_string(i)] = {
            302, "Found", "", {"Location: /r" + std::to_string(i + 1)}};
    }
    FServer.Routes["/r6"] = {200, "OK", ProductPage("0.52", "")};
    FServer.Routes["/r7"] = {200, "OK", ProductPage("0.52", "")};
    FCheck.SetHomeURL(FServer.URL("/r1"));
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No Update Found"})) << "r1 to r6 is five redirects";

    FBoxes.Shown.clear();
    FCheck.SetHomeURL(FServer.URL("/r0"));
    // Starting at /r0 adds a sixth redirect before any page, and that is refused.
    FServer.Routes["/r0"] = {302, "Found", "", {"Location: /r1"}};
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_FALSE(FBoxes.Shown.empty());
    EXPECT_EQ(FBoxes.Shown.back().Text,
              "Could not retrieve version information from the Internet.\r\nError: \"Too many redirects.\"");

    // Redirect tags: the last page's tags count, and a page that leads to itself is left.
    FBoxes.Shown.clear();
    // /a's version 9 is ignored because its redirect tag leads on; only /b's values, including its
    // download address, are used.
    FServer.Routes["/a"] = {
        200, "OK",
        ProductPage("9", "", "<META HTTP-EQUIV=\"ody-redirect\" CONTENT=\"" + FServer.URL("/b") + "\">\r\n")};
    FServer.Routes["/b"] = {200, "OK", ProductPage("0.52", FServer.URL("/b.bin"))};
    FCheck.SetHomeURL(FServer.URL("/a"));
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No Update Found"}));
    EXPECT_EQ(FCheck.DownloadURL(), FServer.URL("/b.bin"));

    FBoxes.Shown.clear();
    // A page whose redirect tag names itself is fetched six times, the first fetch plus five
    // redirects, and then fails with a single box.
    FServer.Routes["/loop"] = {
        200, "OK", "<META HTTP-EQUIV=\"ody-redirect\" CONTENT=\"" + FServer.URL("/loop") + "\">\r\n"};
    FCheck.SetHomeURL(FServer.URL("/loop"));
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(FServer.RequestsFor("/loop"), 6U);
    ASSERT_EQ(FBoxes.Shown.size(), 1U);
    EXPECT_EQ(FBoxes.Shown[0].Text,
              "Could not retrieve version information from the Internet.\r\nError: \"Too many redirects.\"");
}

TEST_F(UpdateCheck, AskesThroughTheProxyOfTheSettings) {
    FServer.Routes["/corvantis/"] = {200, "OK", ProductPage("0.52", "")};
    TSettings settings;
    settings.HomeURL = "http://update.invalid/corvantis/";
    // The .invalid host never resolves, so the page can only be reached through the proxy, which
    // here is the test server itself.
    settings.ProxyHost = "127.0.0.1";
    settings.ProxyPort = FServer.Port();
    ApplyUpdateSettings(FCheck, settings);
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No Update Found"}));
    ASSERT_EQ(FServer.Requests.size(), 1U);
    // Through a proxy, the request line carries the full absolute address rather than only the
    // path.
    EXPECT_EQ(FServer.Requests[0].rfind("GET http://update.invalid/corvantis/ HTTP/1.1\r\n", 0), 0U)
        << FServer.Requests[0];
}

TEST_F(UpdateCheck, HttpsPagesAreFetchedWithTheCertificateChecked) {
    // A server of its own with a certificate no authority signed: the check speaks TLS to it and
    // refuses the page.
    const std::string key = FSandbox.File("tls.key");
    const std::string certificate = FSandbox.File("tls.crt");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-keyout"), QString::fromStdString(key), QStringLiteral("-out"),
                   QString::fromStdString(certificate)});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
        GTEST_SKIP() << "no openssl to make a certificate";
    }
    QFile keyFile(QString::fromStdString(key));
    QFile certificateFile(QString::fromStdString(certificate));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    configuration.setLocalCertificate(QSslCertificate(certificateFile.readAll()));
    QSslServer server;
    server.setSslConfiguration(configuration);
    bool handshakeStarted = false;
    // handshakeStarted proves that the check spoke TLS to the server before it refused the
    // certificate.
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake,
                     [&](QSslSocket*) { handshakeStarted = true; });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    FCheck.SetHomeURL("https://127.0.0.1:" + std::to_string(server.serverPort()) + "/corvantis/");
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_TRUE(handshakeStarted);
    ASSERT_EQ(FBoxes.Shown.size(), 1U);
    EXPECT_EQ(FBoxes.Shown[0].Caption, "Connection Error");
    // LastError carries the TLS failure text, not only the general connection error.
    EXPECT_NE(FCheck.LastError().find("SSL handshake failed"), std::string::npos) << FCheck.LastError();
}

TEST_F(UpdateCheck, APageThatNeverAnswersOrIsTooLargeIsAConnectionError) {
    // The silent route accepts the request but never answers, so the 300 ms silence limit ends the
    // fetch as a timeout.
    FServer.Routes["/corvantis/"] = TRoute::Silent();
    FCheck.TransferTimeoutMs = 300;
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 1U);
    EXPECT_EQ(
        FBoxes.Shown[0].Text,
        "Could not retrieve version information from the Internet.\r\nError: \"Connection timed out.\"");

    for (const bool announced : {true, false}) {
        FBoxes.Shown.clear();
        // The body is 1,048,577 bytes, one over the limit. It is refused both with a
        // Content-Length header and without one, so the size is counted while reading too.
        TRoute large{200, "OK", std::string(1024 * 1024 + 1, 'x')};
        large.AnnounceLength = announced;
        FServer.Routes["/corvantis/"] = large;
        FCheck.TransferTimeoutMs = 2000;
        EXPECT_FALSE(FCheck.CheckForUpdate());
        ASSERT_EQ(FBoxes.Shown.size(), 1U);
        EXPECT_EQ(FBoxes.Shown[0].Text, "Could not retrieve version information from the Internet.\r\n"
                                        "Error: \"The reply is larger than 1,048,576 bytes.\"");
    }
}

TEST_F(UpdateCheck, OneDeadlineBoundsTheWholeCheckWithItsRedirectsAndAnotherTheSignature) {
    // Pages joined by redirect tags (and an HTTP redirect), each trickling a byte every 5 ms: each
    // takes well under the deadline, the chain well over it. The silence limit never acts.
    FCheck.TransferTimeoutMs = 2000;
    // CheckTimeoutMs bounds the whole chain of pages at 800 ms. The 2000 ms per-transfer limit
    // never acts, because a byte comes every 5 ms.
    FCheck.CheckTimeoutMs = 800;
    const auto tagTo = [this](const std::string& path) {
        TRoute page{200, "OK",
                    "<META HTTP-EQUIV=\"ody-redirect\" CONTENT=\"" + FServer.URL(path) + "\">\r\n" +
                        std::string(20, ' ')};
        page.TrickleMs = 5;
        return page;
    };
    FServer.Routes["/corvantis/"] = tagTo("/second");
    FServer.Routes["/second"] = {302, "Found", "", {"Location: /third"}};
    FServer.Routes["/third"] = tagTo("/fourth");
    FServer.Routes["/fourth"] = tagTo("/fifth");
    FServer.Routes["/fifth"] = {200, "OK", ProductPage("0.53", FServer.URL("/files/corvantis-0.53.bin"))};
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_LT(clock.elapsed(), 5000);
    ASSERT_EQ(FBoxes.Shown.size(), 1U);
    EXPECT_EQ(
        FBoxes.Shown[0].Text,
        "Could not retrieve version information from the Internet.\r\nError: \"Connection timed out.\"");
    // The deadline ends the check during /third, so /fourth is never requested.
    EXPECT_EQ(FServer.RequestsFor("/fourth"), 0U) << "the deadline came during the third page";

    // The signature fetch has a deadline of its own; one that timed out or failed says so, and the
    // update is kept and not started.
    struct Case {
        std::string name;
        TRoute route;
        TSignatureCheck check;
        std::string error;
    };
    // 100 bytes at 50 ms each need about 5000 ms, far past the 600 ms signature deadline.
    TRoute trickle{200, "OK", std::string(100, 's')};
    trickle.TrickleMs = 50;
    const std::vector<Case> cases = {
        {"trickled", trickle, TSignatureCheck::SignatureNotFetched, "Connection timed out"},
        {"failed",
         {500, "Internal Server Error", "no"},
         TSignatureCheck::SignatureNotFetched,
         "Internal Server Error"},
    };
    // The whole-check deadline is raised to 5000 ms so that only SignatureTimeoutMs can end the
    // signature fetch.
    FCheck.CheckTimeoutMs = 5000;
    FCheck.SignatureTimeoutMs = 600;
    for (const auto& c : cases) {
        OfferUpdate("update bytes");
        FServer.Routes["/files/corvantis-0.53.bin.sig"] = c.route;
        FBoxes.Shown.clear();
        FCheck.SetActive(false);
        clock.restart();
        // The check still returns true: the update was saved, but the signature could not be
        // fetched, so it is not started.
        EXPECT_TRUE(FCheck.CheckForUpdate()) << c.name;
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
        EXPECT_EQ(FCheck.SignatureCheck(), c.check) << c.name;
        EXPECT_EQ(Captions(), (std::vector<std::string>{"Update Available", "Update Not Verified"}))
            << c.name;
        ASSERT_EQ(FBoxes.Shown.size(), 2U) << c.name;
        EXPECT_EQ(FBoxes.Shown[1].Text, "The update was saved as " + *FSaveAs + " but is not started.\r\n" +
                                            "The signature could not be fetched from " +
                                            FServer.URL("/files/corvantis-0.53.bin.sig") + ".\r\nError: \"" +
                                            c.error + ".\"")
            << c.name;
        // No termination, because an update that was not verified is never run.
        EXPECT_EQ(FTerminations, 0) << c.name;
    }
}

TEST_F(UpdateCheck, ARedirectLoopShowsOnlyTooManyRedirects) {
    // A 302 to itself uses up the redirect limit; only one box comes, with the redirect error and
    // no other message.
    FServer.Routes["/loop"] = {302, "Found", "", {"Location: /loop"}};
    FCheck.SetHomeURL(FServer.URL("/loop"));
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 1U) << FBoxes.Shown[0].Text;
    EXPECT_EQ(FBoxes.Shown[0].Caption, "Connection Error");
    EXPECT_EQ(FBoxes.Shown[0].Text,
              "Could not retrieve version information from the Internet.\r\nError: \"Too many redirects.\"");
}

TEST_F(UpdateCheck, ANewerVersionWithoutADownloadAddressSaysSo) {
    FServer.Routes["/corvantis/"] = {200, "OK", ProductPage("0.53", "")};
    // A newer version without a download address gives one warning box and returns false, and no
    // save dialog is opened.
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 1U);
    EXPECT_EQ(FBoxes.Shown[0].Caption, "Update Available");
    EXPECT_EQ(FBoxes.Shown[0].Text, "Current version is 0.52.\r\nVersion 0.53 is available.\r\n"
                                    "The product page gives no download address.");
    EXPECT_EQ(FBoxes.Shown[0].Icon, TMessageIcon::Warning);
    EXPECT_TRUE(FProposedNames.empty()) << "nothing to save";
}

TEST_F(UpdateCheck, AnUnverifiedDownloadIsKeptButNeitherMadeRunnableNorStarted) {
    struct Case {
        std::string name;
        bool sign;
        std::string key;
        std::string reason;
    };
    const std::string data = "update bytes";
    // "no key" leaves UpdatePublicKey empty; "*" picks the fixture's own key with the signature
    // route removed; "bad signature" signs with FKey but checks against another fresh key.
    const std::vector<Case> cases = {
        {"no key", true, "", "No update public key is set, so the update's signature cannot be checked."},
        {"missing signature", false, "*",
         "No signature was found at " + FServer.URL("/files/corvantis-0.53.bin.sig") + "."},
        {"bad signature", true, NewKeyPair().PublicHex,
         "The update's signature does not match the update public key."},
    };
    for (const auto& c : cases) {
        // Routes are cleared so that a signature route from the previous case cannot remain.
        FServer.Routes.clear();
        OfferUpdate(data, c.sign);
        FCheck.UpdatePublicKey = c.key == "*" ? FKey.PublicHex : c.key;
        FBoxes.Shown.clear();
        FCheck.SetActive(false);
        EXPECT_TRUE(FCheck.CheckForUpdate()) << c.name;
        ASSERT_EQ(FBoxes.Shown.size(), 2U) << c.name;
        EXPECT_EQ(FBoxes.Shown[1].Caption, "Update Not Verified");
        EXPECT_EQ(FBoxes.Shown[1].Text,
                  "The update was saved as " + *FSaveAs + " but is not started.\r\n" + c.reason)
            << c.name;
        EXPECT_EQ(FSandbox.Read("downloads/corvantis-0.53.bin"), data);
        // An unverified file keeps its content but does not get the executable bit.
        EXPECT_FALSE(QFileInfo(QString::fromStdString(*FSaveAs)).isExecutable()) << c.name;
        EXPECT_EQ(FTerminations, 0);
    }
    // Each of the three cases opens the downloads folder once through the recording browser, and
    // never the file.
    EXPECT_EQ(FBrowser.Calls(3), (std::vector<std::string>(3, FSandbox.File("downloads"))))
        << "the folder is shown, the file never opened";
}

TEST_F(UpdateCheck, CancelDuringTheDownloadLeavesNothingBehind) {
    OfferUpdate(std::string(1000000, 'u'));
    // The server sends 5000 of the 1,000,000 bytes and then stalls, so the progress form waits on
    // that amount long enough for Cancel to be clicked.
    FServer.Routes["/files/corvantis-0.53.bin"].StallAfter = 5000;
    std::string shownProgress;
    QSize clientSize;
    std::string caption;
    QTimer cancel;
    // Every 5 ms, the timer looks for the progress form. Once its label shows 5,000 bytes, the
    // timer records the label, size and titles and clicks Cancel once.
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        TWebDlProgress* progress = FCheck.ProgressForm();
        // The bytes may come in several blocks; Cancel once all that is sent has arrived.
        if (progress != nullptr && progress->lblProgress->text().startsWith(QStringLiteral("5,000 of")) &&
            shownProgress.empty()) {
            shownProgress = progress->lblProgress->text().toStdString();
            clientSize = progress->size();
            caption =
                progress->windowTitle().toStdString() + "|" + progress->lblDownloading->text().toStdString();
            progress->btnCancel->click();
        }
    });
    cancel.start(5);
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(shownProgress, "5,000 of 1,000,000 bytes received.");
    EXPECT_EQ(clientSize, QSize(272, 123));
    EXPECT_EQ(caption, "Download Progress|Downloading Update");
    ASSERT_EQ(FBoxes.Shown.size(), 2U);
    EXPECT_EQ(FBoxes.Shown[1].Caption, "Download Error");
    EXPECT_EQ(FBoxes.Shown[1].Text,
              "Error occurred while downloading update.\r\nError: \"Connection aborted on request.\"");
    // Cancelling removes the partly written file; only keep.txt remains.
    EXPECT_EQ(FolderNames(FSandbox.File("downloads")), (std::vector<std::string>{"keep.txt"}));
    EXPECT_TRUE(FBrowser.Calls(0).empty());
}

TEST_F(UpdateCheck, AFailedDownloadLeavesNothingBehindAndKeepsAnOlderFile) {
    OfferUpdate("new");
    FSandbox.Write("downloads/corvantis-0.53.bin", "old");
    // Without the route, the download answers 404. The older file with the same name is left as it
    // was, so a failed download does not overwrite it.
    FServer.Routes.erase("/files/corvantis-0.53.bin");
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 2U);
    EXPECT_EQ(FBoxes.Shown[1].Text, "Error occurred while downloading update.\r\nError: \"Not Found.\"");
    EXPECT_EQ(FolderNames(FSandbox.File("downloads")),
              (std::vector<std::string>{"corvantis-0.53.bin", "keep.txt"}));
    EXPECT_EQ(FSandbox.Read("downloads/corvantis-0.53.bin"), "old");

    FBoxes.Shown.clear();
    // A folder that does not exist makes the file impossible to create, and the error names the
    // full path.
    FSaveAs = FSandbox.File("no-such-folder/u.bin");
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 2U);
    EXPECT_EQ(FBoxes.Shown[1].Text,
              "Error occurred while downloading update.\r\nError: \"Cannot create file " + *FSaveAs + ".\"");
}

TEST_F(UpdateCheck, ProgressCountsToTheAnnouncedLength) {
    const std::string data(1100000, 'p');
    OfferUpdate(data);
    std::vector<std::pair<std::int64_t, std::int64_t>> events;
    std::string lastLabel;
    int lastBar = -1;
    FCheck.OnDownloadProgress = [&](TWebFileInfo& sender, std::int64_t received, std::int64_t total) {
        events.emplace_back(received, total);
        lastLabel = sender.ProgressForm()->lblProgress->text().toStdString();
        lastBar = sender.ProgressForm()->pbarProgress->value();
    };
    // Yes to the download and No to the install question, so the file is saved and the program
    // keeps running.
    FBoxes.Answers = {TMessageAnswer::Yes, TMessageAnswer::No};
    EXPECT_TRUE(FCheck.CheckForUpdate());
    ASSERT_FALSE(events.empty());
    // The last progress event has both received and total at 1,100,000, and the bar is at 100.
    EXPECT_EQ(events.back(), (std::pair<std::int64_t, std::int64_t>{1100000, 1100000}));
    EXPECT_EQ(lastLabel, "1,100,000 of 1,100,000 bytes received.");
    EXPECT_EQ(lastBar, 100);
    EXPECT_EQ(FTerminations, 0) << "No to the install question keeps the program running";
    EXPECT_TRUE(FBrowser.Calls(0).empty());
    EXPECT_EQ(FSandbox.Read("downloads/corvantis-0.53.bin"), data);

    // Without an announced length the bar stays where it is while the label counts.
    FServer.Routes["/files/corvantis-0.53.bin"].AnnounceLength = false;
    events.clear();
    FBoxes.Shown.clear();
    FBoxes.Answers = {TMessageAnswer::Yes, TMessageAnswer::No};
    FCheck.SetActive(false);
    EXPECT_TRUE(FCheck.CheckForUpdate());
    ASSERT_FALSE(events.empty());
    // With no Content-Length, the total reads 0 and the bar stays at 0 while the received count
    // still grows.
    EXPECT_EQ(lastLabel, "1,100,000 of 0 bytes received.");
    EXPECT_EQ(lastBar, 0);
}

TEST_F(UpdateCheck, TheChosenNameGetsTheFilterExtensionAndAFolderTakesTheAddressName) {
    OfferUpdate("zip bytes");
    // The name has no extension, so the chosen filter's extension is added; filter 2 yields .ZIP.
    FSaveAs = FSandbox.File("downloads/update");
    FSaveFilter = 2;
    FBoxes.Answers = {TMessageAnswer::Yes, TMessageAnswer::No};
    EXPECT_TRUE(FCheck.CheckForUpdate());
    EXPECT_EQ(FCheck.UpdateFilePath(), FSandbox.File("downloads/update.ZIP"));
    EXPECT_EQ(FSandbox.Read("downloads/update.ZIP"), "zip bytes");

    // A target ending in a slash is taken as a folder, and the file name comes from the download
    // address.
    EXPECT_TRUE(FCheck.DownloadUpdate(FSandbox.File("downloads") + "/"));
    EXPECT_EQ(FCheck.UpdateFilePath(), FSandbox.File("downloads/corvantis-0.53.bin"));
    EXPECT_EQ(FSandbox.Read("downloads/corvantis-0.53.bin"), "zip bytes");
}

TEST_F(UpdateCheck, WithoutRunOptionsOrAnOpenerNothingIsStarted) {
    OfferUpdate("u");
    // With wfioRunUpdate alone, the install question lacks the line about closing, and the file is
    // opened without a termination.
    FCheck.SetOptions({TWfiOption::wfioRunUpdate});
    EXPECT_TRUE(FCheck.CheckForUpdate());
    EXPECT_EQ(FBoxes.Shown.back().Text, "Do you want to install the update now?");
    EXPECT_EQ(FTerminations, 0) << "without wfioExitDuringUpdate the program stays";
    EXPECT_EQ(FBrowser.Calls(1).size(), 1U);

    FBoxes.Shown.clear();
    // With no options, the check stops after the download question and the save, and asks nothing
    // about installing.
    FCheck.SetOptions({});
    FCheck.SetActive(false);
    EXPECT_TRUE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Update Available"}));

    FBoxes.Shown.clear();
    FCheck.SetOptions({TWfiOption::wfioRunUpdate, TWfiOption::wfioExitDuringUpdate});
    // BROWSER names a program that does not exist, so opening the update fails with an "Error"
    // box, and the program is not ended.
    Corvantis::Test::SetEnv("BROWSER", FSandbox.File("no-such-browser"));
    EXPECT_TRUE(FCheck.CheckForUpdate());
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Update Available", "Install Update", "Error"}));
    EXPECT_EQ(FBoxes.Shown.back().Text, "Can not start program.");
    EXPECT_EQ(FTerminations, 0);
}

TEST_F(UpdateCheck, TheWaitWindowShowsWhileThePageIsFetched) {
    FServer.Routes["/corvantis/"] = TRoute::Silent();
    FCheck.TransferTimeoutMs = 1000;
    std::string seen;
    QSize size;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // The timer records the wait window's title and size and then tries to close and reject
        // it. The check still ends only when the 1000 ms silence limit passes.
        if (TWebWaitForm* wait = FCheck.WaitForm(); wait != nullptr && wait->isVisible() && seen.empty()) {
            seen = wait->windowTitle().toStdString() + "|" + wait->lblMessage->text().toStdString();
            size = wait->size();
            wait->close();
            wait->reject();
        }
    });
    look.start(5);
    EXPECT_FALSE(FCheck.CheckForUpdate());
    EXPECT_EQ(seen, "Please Wait|Checking For Update...");
    EXPECT_EQ(size, QSize(240, 100));
    EXPECT_EQ(FCheck.LastError(), "Connection timed out") << "the user cannot close it; the request ends it";
}

TEST_F(UpdateCheck, TheReadMeIsOfferedBeforeTheDownloadQuestion) {
    FCheck.SetOptions({TWfiOption::wfioDisplayReadMe});
    FCheck.InfoTags.ReadMeExtTag = "ody-readme-file";
    const std::string fileName =
        "corvantis-readme-" + std::to_string(QCoreApplication::applicationPid()) + ".txt";
    FServer.Routes["/corvantis/"] = {
        200, "OK",
        ProductPage("0.53", FServer.URL("/u.bin"),
                    "<META HTTP-EQUIV=\"ody-readme\" CONTENT=\"" + FServer.URL("/readme.txt") + "\">\r\n")};
    FServer.Routes["/readme.txt"] = {200, "OK", "What is new:\r\nall of it\r\n"};
    std::string shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TWebReadMeForm*>(widget);
            if (form != nullptr && form->isVisible()) {
                shown =
                    form->windowTitle().toStdString() + "|" + form->memReadMe->toPlainText().toStdString();
                // Clicking OK closes the read-me form so that the check can go on to the download
                // question.
                form->btnOk->click();
            }
        }
    });
    look.start(5);
    // Yes to viewing the read-me and No to the download, so the check returns false after showing
    // both boxes.
    FBoxes.Answers = {TMessageAnswer::Yes, TMessageAnswer::No};
    EXPECT_FALSE(FCheck.CheckForUpdate());
    ASSERT_EQ(FBoxes.Shown.size(), 2U);
    EXPECT_EQ(FBoxes.Shown[0].Text, "Current version is 0.52.\r\nVersion 0.53 is available.\r\n"
                                    "Would you like to view the ReadMe file?");
    EXPECT_EQ(FBoxes.Shown[1].Text,
              "Current version is 0.52.\r\nVersion 0.53 is available.\r\nDownload the update?");
    // The form shows the read-me's CRLF line ends as plain newlines.
    EXPECT_EQ(shown, "Read Me|What is new:\nall of it\n");

    // A read-me file goes to the temporary folder and is opened with its program.
    FServer.Routes["/corvantis/"].Body = ProductPage("0.53", FServer.URL("/u.bin"),
                                                     "<META HTTP-EQUIV=\"ody-readme-file\" CONTENT=\"" +
                                                         FServer.URL("/" + fileName) + "\">\r\n");
    FServer.Routes["/" + fileName] = {200, "OK", "read me"};
    FBoxes.Shown.clear();
    FBoxes.Answers = {TMessageAnswer::Yes, TMessageAnswer::No};
    FCheck.SetActive(false);
    EXPECT_FALSE(FCheck.CheckForUpdate());
    const std::string local = QDir::tempPath().toStdString() + "/" + fileName;
    // A read-me-file tag downloads the file into the temporary folder and opens it through the
    // recording browser; the test then removes it.
    EXPECT_EQ(FBrowser.Calls(1), (std::vector<std::string>{local}));
    EXPECT_TRUE(QFile::remove(QString::fromStdString(local)));
    EXPECT_EQ(FBoxes.Shown.size(), 2U);
}

TEST_F(UpdateCheck, TheMainWindowChecksTheProductPageOfItsSettings) {
    FServer.Routes["/corvantis/"] = {200, "OK", ProductPage("0.52", "")};
    Corvantis::Test::SetEnv("XDG_CONFIG_HOME", FSandbox.File("config"));
    FSandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=dword:00000000\n");
    // The page's host exists only behind the proxy of the settings.
    FSandbox.Write("prog/corvant.ini",
                   "[Server]\r\nPort=0\r\n[Update]\r\nHome URL=http://update.invalid/corvantis/\r\n"
                   "Proxy Host=127.0.0.1\r\nProxy Port=" +
                       std::to_string(FServer.Port()) + "\r\n");
    // The main window reads corvant.ini from the sandbox's prog folder and the settings from the
    // config home set above.
    TfrmMain window(
        TMainWindowOptions{FSandbox.File("prog"), std::make_unique<Corvantis::Test::TFakeTrayShell>()});
    // The command is looked up by its object name, as the window's menu creates it.
    auto* command = window.findChild<QAction*>(QStringLiteral("CheckforUpdate1"));
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());
    EXPECT_EQ(command->text().toStdString(), "&Check for Update");
    command->trigger();
    EXPECT_EQ(Captions(), (std::vector<std::string>{"No Update Found"}));
    command->trigger();
    // Two triggers make two page requests, so nothing from the first check is reused.
    EXPECT_EQ(FServer.Requests.size(), 2U) << "every command fetches the page anew";
    EXPECT_EQ(window.WebFileInfo->CurrentVersion, "0.52");
    EXPECT_EQ(window.WebFileInfo->Options(),
              (TWfiOptions{TWfiOption::wfioDisplayUI, TWfiOption::wfioRunUpdate,
                           TWfiOption::wfioExitDuringUpdate}));
    EXPECT_EQ(FServer.Requests[0].rfind("GET http://update.invalid/corvantis/ ", 0), 0U)
        << FServer.Requests[0];
    // The main window's settings carry no update public key unless the ini sets one.
    EXPECT_EQ(window.Host()->Settings()->UpdatePublicKey, "") << "no key unless one is set";
    EXPECT_EQ(TSettings{}.HomeURL, "https://halcyra.example/corvantis/");
}

TEST_F(UpdateCheck, TheProgramEndsWithoutItsShutDownQuestionOnceTheUpdateIsStarted) {
    OfferUpdate("#!/bin/sh\necho the update\n");
    Corvantis::Test::SetEnv("XDG_CONFIG_HOME", FSandbox.File("config"));
    FSandbox.Write("config/Halcyra/Corvantis.reg", "\"First Startup\"=dword:00000000\n");
    FSandbox.Write("prog/corvant.ini",
                   "[Server]\r\nPort=0\r\n[Update]\r\nHome URL=" + FServer.URL("/corvantis/") +
                       "\r\nUpdate Public Key=" + FKey.PublicHex + "\r\n");
    TfrmMain window(
        TMainWindowOptions{FSandbox.File("prog"), std::make_unique<Corvantis::Test::TFakeTrayShell>()});
    // The window's own check gets the fixture's save hook, so the download goes to FSaveAs and no
    // dialog opens.
    window.WebFileInfo->SaveDialog = FCheck.SaveDialog;
    window.show();
    // The HTTP server is running, which is the case where ending the program could otherwise ask
    // before shutting down.
    window.StartHTTPServer(&window);
    ASSERT_TRUE(window.miStopHTTPServer->isEnabled());

    // Yes to the download and to the install; a shut-down question would be answered No.
    FBoxes.Answers = {TMessageAnswer::Yes, TMessageAnswer::Yes, TMessageAnswer::No};
    // The trigger is queued so that it runs inside the event loop started by exec below.
    QTimer::singleShot(0, window.CheckforUpdate1, &QAction::trigger);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the update never ends the loop, the watchdog exits it with 1 after fifteen seconds, so
    // the test fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(15000);
    // exec returns 0 only when starting the update ended the program's loop; the third answer, No,
    // is never used.
    EXPECT_EQ(QApplication::exec(), 0) << "the program's message loop ends once the update is started";
    EXPECT_EQ(Captions(), (std::vector<std::string>{"Update Available", "Install Update"}));
    EXPECT_EQ(FBrowser.Calls(1), (std::vector<std::string>{*FSaveAs}));
}

} // namespace
} // namespace Corvantis
