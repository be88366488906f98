/*
 * GUI tests for the options dialog TfrmOptions, most of them run against a shown, active window.
 * Each test builds a dialog from INI text with Dialog(), drives it through the support helpers
 * (Click, Type, ClickRow, key presses, and WhenModal to answer a dialog before it opens), then
 * checks either Values() or the text Saved() produces, usually as a line diff against BaseFile().
 * Saved() is the only path through the Save button: it waits until the dialog is accepted, then
 * writes SavedValues() over a parse of the original text, so untouched lines survive unchanged.
 * TAnsweredBoxes collects message boxes while it lives, so a test can assert that none, or exactly
 * one, appeared.
 */
#include "options/Options.h"

#include "core/Passwords.h"
#include "core/SaveSettings.h"
#include "core/Settings.h"
#include "http/HTTPServerThrd.h"
#include "options/ObjSelect.h"
#include "platform/IniFile.h"
#include "platform/LocalHost.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/gui/OptionsTestSupport.h"
#include "window/Main.h"

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace Corvantis {
namespace {

using Corvantis::Test::TAnsweredBoxes;
using Corvantis::Test::WhenModal;

using Corvantis::Test::BaseFile;
using Corvantis::Test::Click;
using Corvantis::Test::ClickRow;
using Corvantis::Test::Diff;
using Corvantis::Test::Find;
using Corvantis::Test::kProgramDir;
using Corvantis::Test::LoadText;
using Corvantis::Test::Names;
using Corvantis::Test::Rows;
using Corvantis::Test::SelectName;
using Corvantis::Test::Type;

// Given to every dialog as the machine's local addresses; the server-address test expects the
// first one as the address list's first item, and a stored address outside this list is still
// kept.
const std::vector<std::string> kLocalAddresses = {"10.1.2.3", "192.168.7.8"};

// The settings are loaded from `text` and handed over as a shared pointer to const, so the dialog
// works on its own values and Save is the only way out. With show false the dialog stays hidden,
// for tests that only read its opening state.
std::unique_ptr<TfrmOptions> Dialog(const std::string& text = BaseFile(), bool show = true) {
    auto settings = std::make_shared<const TSettings>(LoadText(text));
    auto dialog = std::make_unique<TfrmOptions>(nullptr, settings, kLocalAddresses);
    if (show) {
        // Active, so that focus changes reach the fields as a user's would.
        dialog->show();
        dialog->activateWindow();
        // EXPECT rather than ASSERT: googletest's ASSERT macros return void on failure and cannot
        // be used in a function that returns a value, so a window that never activates is reported
        // while the test still gets its dialog.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }
    return dialog;
}

/// What the dialog's Save gives to be written over `before`.
std::string Saved(TfrmOptions& dialog, const std::string& before = BaseFile()) {
    // Created before the click so that any message box raised by Save is captured; an empty list
    // afterwards means the save went through without a warning or error.
    const TAnsweredBoxes boxes;
    Click(dialog, "btnSave");
    // Polls until the dialog reports Accepted; a Save refused by validation or by a failing hash
    // leaves the result unset and fails here.
    EXPECT_TRUE(Corvantis::Test::WaitUntil([&] { return dialog.result() == QDialog::Accepted; }));
    EXPECT_TRUE(boxes.Shown.empty());
    // Writing over a parse of `before` rather than an empty document keeps comments, ordering and
    // keys the dialog does not own, which is what lets a save without changes return the file byte
    // for byte.
    TIniDocument document = TIniDocument::Parse(before);
    // The && stops before the dereference when SavedValues() is empty, so a dialog that did not
    // save fails this check instead of crashing.
    EXPECT_TRUE(dialog.SavedValues() && WriteSettings(document, *dialog.SavedValues()));
    return document.Text();
}

// Opens hidden; the checks cover the fixed title and size, twenty pages, and the IP Security page
// shown at start although no tree item is current yet. Save must not be the default button, since
// in a Qt dialog pressing Enter in any field would press it.
TEST(Options, EveryNodeShowsItsPageAndTheDialogOpensOnIPSecurity) {
    auto dialog = Dialog(BaseFile(), false);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Preferences");
    EXPECT_EQ(dialog->size(), QSize(537, 400));
    EXPECT_EQ(dialog->nbPages->count(), 20);
    EXPECT_EQ(dialog->nbPages->currentWidget()->windowTitle().toStdString(), "IP Security");
    EXPECT_EQ(dialog->tvPages->currentItem(), nullptr);
    EXPECT_FALSE(dialog->btnSave->isDefault() || dialog->btnSave->autoDefault());

    // The window is not shown, so hasFocus may be false; focusWidget() still names the widget that
    // will get focus.
    EXPECT_TRUE(dialog->tvPages->hasFocus() || dialog->focusWidget() == dialog->tvPages);
    std::set<QWidget*> seen;
    std::vector<std::string> nodes;
    // QTreeWidgetItemIterator walks every item, children included, in tree order. Each item must
    // bring up a page whose title equals its text ignoring case, and the set of shown pages must
    // reach twenty, so no two nodes share a page.
    for (QTreeWidgetItemIterator it(dialog->tvPages); *it != nullptr; ++it) {
        dialog->tvPages->setCurrentItem(*it);
        const QString node = (*it)->text(0);
        nodes.push_back(node.toStdString());
        EXPECT_EQ(dialog->nbPages->currentWidget()->windowTitle().compare(node, Qt::CaseInsensitive), 0)
            << node.toStdString();
        seen.insert(dialog->nbPages->currentWidget());
    }
    EXPECT_EQ(seen.size(), 20U);
    // The expected list is that pre-order walk, so a node's children follow it directly; moving or
    // renaming a node changes this list.
    EXPECT_EQ(nodes, (std::vector<std::string>{"Server",
                                               "Groups",
                                               "Remote Admin",
                                               "Startup",
                                               "Users",
                                               "HTTP Server",
                                               "Alias",
                                               "Cache",
                                               "Directory Browsing",
                                               "Error Redirection",
                                               "IP Security",
                                               "ISAPI/CGI",
                                               "Logging",
                                               "MIME",
                                               "Network",
                                               "Realm Security",
                                               "SSI",
                                               "FTP Server",
                                               "FTP Users",
                                               "FTP Logging"}));
}

// Two passes. The unchanged base file must come back identical. The second file has bob's stored
// password replaced by plain text; saving it must change only that line, so Diff gives exactly one
// removed and one added line, and the added value must be a hash that matches the typed text.
TEST(Options, SaveWithoutAChangeGivesTheFileByteForByte) {
    // A file written before passwords were hashed: only that line changes.
    std::string before = BaseFile();
    // find() replaces the first place where the stored value occurs in the raw text.
    const std::string bob = LoadText(before).UsersList.Value("bob");
    before.replace(before.find(bob), bob.size(), "Typed Pw");
    for (const std::string& text : {BaseFile(), before}) {
        auto dialog = Dialog(text);
        const std::string after = Saved(*dialog, text);
        if (text == BaseFile()) {
            EXPECT_EQ(after, text);
            continue;
        }
        // Diff gives "-[Section] key=value" for a removed and "+[Section] key=value" for an added
        // line, the removed one first, as diff[0] shows.
        const auto diff = Diff(text, after);
        ASSERT_EQ(diff.size(), 2U);
        EXPECT_EQ(diff[0], "-[Users] bob=Typed Pw");
        const std::string stored = LoadText(after).UsersList.Value("bob");
        EXPECT_TRUE(IsPasswordHash(stored));
        EXPECT_TRUE(PasswordMatches(stored, "Typed Pw"));
    }
}

// Each case changes one control on a fresh dialog and expects the save to swap exactly one line.
// The same key occurs in several sections, so the section is part of each case: "Port=9090" is
// checked under Server, "Port=65535" under FTP and "Port=34999" under Remote Admin. A toggle
// case's expected value is the opposite of the base file's, so "Cache Enabled=0" says the base has
// the cache on.
TEST(Options, EveryFieldChangesTheOneKeyItNames) {
    struct Case {
        const char* control;
        std::function<void(TfrmOptions&)> change;
        std::string section;
        std::string line;
    };
    // These factories return closures that look the control up by object name when run, so a
    // renamed widget fails in Find rather than at compile time.
    const auto edit = [](const char* name, const std::string& text) {
        return
            [name, text](TfrmOptions& d) { Find<QLineEdit>(d, name).setText(QString::fromStdString(text)); };
    };
    const auto toggle = [](const char* name) {
        return [name](TfrmOptions& d) { Find<QCheckBox>(d, name).toggle(); };
    };
    const auto spin = [](const char* name, int value) {
        return [name, value](TfrmOptions& d) { Find<QSpinBox>(d, name).setValue(value); };
    };
    // The rgThreadPriority case clicks the fourth radio button (index 3) and expects Priority=3;
    // the sbRemoteUserDelete and edtAnonymousHomeDir cases expect the key kept with an empty value
    // rather than removed.
    const std::vector<Case> cases = {
        {"cbStartMinimized", toggle("cbStartMinimized"), "Server", "StartMinimized=1"},
        {"seHTTPPort", spin("seHTTPPort", 9090), "Server", "Port=9090"},
        {"cbAutoStartHTTP", toggle("cbAutoStartHTTP"), "Server", "AutoStartHttp=1"},
        {"cbAutoStartFTP", toggle("cbAutoStartFTP"), "Server", "AutoStartFTP=1"},
        {"cbServerAddress", [](TfrmOptions& d) { d.cbServerAddress->setCurrentText("192.168.7.8"); },
         "Server", "IP Address=192.168.7.8"},
        {"cbEnableCache", toggle("cbEnableCache"), "File Cache", "Cache Enabled=0"},
        {"seCacheMaxSize", spin("seCacheMaxSize", 4096), "File Cache", "Max Cache Size=4096"},
        {"eISAPIDir", edit("eISAPIDir", "/srv/Isapi/"), "ISAPI", "ISAPI Dir=/srv/Isapi/"},
        {"eISAPIAlias", edit("eISAPIAlias", "/isapi/"), "ISAPI", "ISAPI Alias=/isapi/"},
        {"eDocRoot", edit("eDocRoot", "/srv/My Site"), "HTML", "DocRoot=/srv/My Site"},
        {"eDefaultDoc", edit("eDefaultDoc", "home.html"), "HTML", "DefaultDoc=home.html"},
        {"cbBrowseDirs", toggle("cbBrowseDirs"), "HTML", "BrowseDirectories=0"},
        {"cbTableLayout", toggle("cbTableLayout"), "HTML", "Table Layout=0"},
        {"seThreadCacheSize", spin("seThreadCacheSize", 3), "Threads", "CacheSize=3"},
        {"seMaxThreads", spin("seMaxThreads", 12), "Threads", "MaxThreads=12"},
        {"rgThreadPriority",
         [](TfrmOptions& d) { d.rgThreadPriority->findChildren<QRadioButton*>()[3]->click(); }, "Threads",
         "Priority=3"},
        {"cbAddrSecUse", toggle("cbAddrSecUse"), "Security", "Use Address Security=1"},
        {"cbUseRealmSecurity", toggle("cbUseRealmSecurity"), "Security", "Use Realm Security=1"},
        {"cbEnableRemoteAdmin", toggle("cbEnableRemoteAdmin"), "Security", "Enable Remote Admin=1"},
        {"sbRemoteUserDelete", [](TfrmOptions& d) { Click(d, "sbRemoteUserDelete"); }, "Security",
         "Remote User="},
        {"cbLogToWindow", toggle("cbLogToWindow"), "Logging", "HTTP Log To Window=0"},
        {"seLogUpdate", spin("seLogUpdate", 2500), "Logging", "HTTP Refresh Interval=2500"},
        {"seMaxLogLines", spin("seMaxLogLines", 0), "Logging", "HTTP Max Windows Lines=0"},
        {"cbLogToFile", toggle("cbLogToFile"), "Logging", "HTTP Log To File=1"},
        {"eLogName", edit("eLogName", "/var/log/Other.log"), "Logging",
         "HTTP LogFile Name=/var/log/Other.log"},
        {"cbFTPLogToWindow", toggle("cbFTPLogToWindow"), "Logging", "FTP Log To Window=0"},
        {"seFTPRefeshWindow", spin("seFTPRefeshWindow", 30000), "Logging", "FTP Refresh Interval=30000"},
        {"seFTPMaxLogLines", spin("seFTPMaxLogLines", 100000), "Logging", "FTP Max Window Lines=100000"},
        {"cbFTPLogToFile", toggle("cbFTPLogToFile"), "Logging", "FTP Log To File=1"},
        {"eFTPLogName", edit("eFTPLogName", "/tmp/f.log"), "Logging", "FTP LogFile Name=/tmp/f.log"},
        {"cbReDir404", toggle("cbReDir404"), "Error", "404 Redirect Enable=1"},
        {"eRedir404", edit("eRedir404", "/srv/Missing.html"), "Error", "404 Redirect File=/srv/Missing.html"},
        {"seFTPPort", spin("seFTPPort", 65535), "FTP", "Port=65535"},
        {"cbFTPAllowAnonymous", toggle("cbFTPAllowAnonymous"), "FTP", "Anonymous Login=1"},
        {"edtAnonymousHomeDir", edit("edtAnonymousHomeDir", ""), "FTP", "Anonymous Home Directory="},
        {"seAdminPort", spin("seAdminPort", 34999), "Remote Admin", "Port=34999"},
        {"cbEnableSSI", toggle("cbEnableSSI"), "SSI", "Enable SSI=0"},
        {"cbSSIsubfolders", toggle("cbSSIsubfolders"), "SSI", "SSI Subfolders=0"},
        {"eSSIExtentions", edit("eSSIExtentions", ".shtml"), "SSI", "SSI Extentions=.shtml"},
        {"eCGIAlias", edit("eCGIAlias", "/cgi-bin/"), "CGI", "CGI Alias=/cgi-bin/"},
        {"eCGIDir", edit("eCGIDir", "/srv/CGI/"), "CGI", "CGI Dir=/srv/CGI/"},
        {"ePerlPath", edit("ePerlPath", "/usr/local/bin/perl"), "CGI", "Path to Perl=/usr/local/bin/perl"},
    };
    // Parsed once and reused, since every case starts from the same base file.
    const TIniDocument base = TIniDocument::Parse(BaseFile());
    for (const auto& c : cases) {
        auto dialog = Dialog();
        c.change(*dialog);
        // The key is everything before the first '=', so "HTTP LogFile Name=/var/log/Other.log"
        // gives "HTTP LogFile Name".
        const std::string key = c.line.substr(0, c.line.find('='));
        const auto old = base.FindValue(c.section, key);
        // ASSERT stops the test if the base file lacks the key, since the case would then describe
        // an added line, not a changed one.
        ASSERT_TRUE(old.has_value()) << c.control;
        const std::vector<std::string> expected = {"-[" + c.section + "] " + key + "=" + *old,
                                                   "+[" + c.section + "] " + c.line};
        EXPECT_EQ(Diff(BaseFile(), Saved(*dialog)), expected) << c.control;
    }
}

// Each case drives one list editor on a fresh dialog and gives the whole expected diff, which
// shows how input is normalised: "/Admin" becomes the key "/Admin/" with its case kept, "HTML" and
// "text/X-html" are lower-cased and replace the existing html line, an FTP home directory gains a
// trailing slash, and a realm entry for "Bob" on "\Secret" is stored as "2:bob=/secret/".
TEST(Options, EveryListEditorChangesItsOneSection) {
    struct Case {
        const char* editor;
        std::function<void(TfrmOptions&)> change;
        std::vector<std::string> diff;
    };
    const std::vector<Case> cases = {
        {"address security",
         [](TfrmOptions& d) {
             Type(d, "eSecURL", "/Admin");
             Type(d, "eSecAddr", "127.0.0.1");
             Click(d, "btnIPSecAdd");
         },
         {"+[Address Security] /Admin/=127.0.0.1"}},
        {"MIME",
         [](TfrmOptions& d) {
             Type(d, "eMIMEExt", "HTML");
             Type(d, "eMIMEType", "text/X-html");
             Click(d, "btnMIMEAdd");
         },
         {"-[MIME] html=text/html", "+[MIME] html=text/x-html"}},
        {"FTP users",
         [](TfrmOptions& d) {
             d.edtFTPUserName->setText("bob");
             Type(d, "edtFTPHomeDir", "/srv/ftp/Bob");
             Click(d, "btnFTPAdd");
         },
         {"+[FTP Users] bob=/srv/ftp/Bob/"}},
        {"aliases",
         [](TfrmOptions& d) {
             // Deleting the first alias row removes only that alias line from the saved file.
             ClickRow(*d.lvHTTPAlias, 0);
             Click(d, "btnAliasDelete");
         },
         {"-[Alias] /sysimages/=/opt/Corvantis/sysimages/"}},
        {"SSI folders",
         [](TfrmOptions& d) {
             Type(d, "edtSSIDir", "/srv/SSI");
             Click(d, "btnSSIAdd");
         },
         {"+[SSI Directories] /srv/SSI/="}},
        {"realms",
         [](TfrmOptions& d) {
             d.edtRealmUser->setText("Bob");
             Type(d, "edtRealm", "\\Secret");
             Click(d, "btnRealmAdd");
         },
         {"+[Realms] 2:bob=/secret/"}},
        {"groups",
         [](TfrmOptions& d) {
             // With admins chosen in the group list and bob in the list of all users, this button
             // yields a saved line adding bob under the admins section.
             SelectName(*d.lbGroups, "admins");
             SelectName(*d.lbAllUsers, "bob");
             Click(d, "btnGroupRemoveUser");
         },
         {"+[admins] bob="}},
    };
    for (const auto& c : cases) {
        auto dialog = Dialog();
        c.change(*dialog);
        EXPECT_EQ(Diff(BaseFile(), Saved(*dialog)), c.diff) << c.editor;
    }
}

// Covers the users list up to Save: a stored hash stays as it is unless a password is typed, new
// passwords stay plain in Values() until Save hashes them, names are matched ignoring case and
// kept lower-cased, and deleting a user also takes the name out of every group.
TEST(Options, UsersEditorStoresTypedPasswordsHashedAndKeepsStoredOnes) {
    auto dialog = Dialog();
    const TSettings loaded = LoadText(BaseFile());
    // A loaded user clicked and added again without retyping keeps the stored form.
    ClickRow(*dialog->lvUsers, 0);
    // Clicking a row fills the name field and enables Delete; adding it back with the password
    // field empty must leave the loaded hash untouched.
    EXPECT_TRUE(dialog->btnUserDelete->isEnabled());
    EXPECT_EQ(Text(*dialog->edtUsername), "ann");
    Click(*dialog, "btnUserAdd");
    EXPECT_EQ(dialog->Values().UsersList.Value("ann"), loaded.UsersList.Value("ann"));

    Type(*dialog, "edtUsername", "CAROL");
    Type(*dialog, "edtUserPassword", "Mixed Case Pw");
    Click(*dialog, "btnUserAdd");
    // A successful Add clears both fields.
    EXPECT_TRUE(Text(*dialog->edtUsername).empty() && Text(*dialog->edtUserPassword).empty());
    Type(*dialog, "edtUsername", "Bob");
    Type(*dialog, "edtUserPassword", "New");
    Click(*dialog, "btnUserAdd");
    const TSettings values = dialog->Values();
    // "Bob" matches the existing row bob instead of adding a fourth, so the list holds ann, bob
    // and carol, and lbAllUsers shows the same names in that order.
    EXPECT_EQ(values.UsersList.Count(), 3U) << "Bob found the row bob";
    EXPECT_EQ(values.UsersList.Value("carol"), "Mixed Case Pw") << "as typed until the Save";
    EXPECT_EQ(Names(*dialog->lbAllUsers), (std::vector<std::string>{"ann", "bob", "carol"}));

    // The password column never shows the password.
    QStyleOptionViewItem option;
    option.text = "secret";
    // The draw hook replaces whatever text it gets with nine asterisks, so not even the length of
    // a password shows; the cell itself holds an empty string.
    dialog->lvUsersCustomDrawItem(option);
    EXPECT_EQ(option.text.toStdString(), "*********");
    EXPECT_TRUE(dialog->lvUsers->item(0, 1)->text().isEmpty());

    // Deleting a user takes the name out of every group, leaving the realm rows.
    ClickRow(*dialog->lvUsers, 0);
    // Row 0 is ann after the additions above, as the checks on `after` show.
    Click(*dialog, "btnUserDelete");
    EXPECT_FALSE(dialog->btnUserDelete->isEnabled());
    const TSettings after = dialog->Values();
    EXPECT_EQ(after.UsersList.IndexOfName("ann"), std::nullopt);
    for (const auto& group : after.GroupsList) {
        EXPECT_EQ(group.GroupMembers.IndexOf("ann"), std::nullopt) << group.Name;
    }
    // Realm rows are left as loaded; only users and group membership change.
    EXPECT_EQ(after.RealmsList, loaded.RealmsList);

    // The Save stores each typed password hashed, case included.
    const TSettings saved = LoadText(Saved(*dialog));
    // Case matters: the hash of "Mixed Case Pw" must not match its lower-case form.
    EXPECT_TRUE(PasswordMatches(saved.UsersList.Value("carol"), "Mixed Case Pw"));
    EXPECT_FALSE(PasswordMatches(saved.UsersList.Value("carol"), "mixed case pw"));
    EXPECT_TRUE(PasswordMatches(saved.UsersList.Value("bob"), "New"));
}

// The fourth constructor argument replaces the password hasher; this one throws for "Unlucky" and
// hashes anything else. Save must show a single message naming the user whose password failed,
// leave the dialog open, unaccepted and enabled, report no saved values, and keep carol's typed
// password in Values() so nothing typed is lost.
TEST(Options, AHashThatFailsIsReportedAsSuchAndTheDialogStaysOpenWithItsEdits) {
    const auto settings = std::make_shared<const TSettings>(LoadText(BaseFile()));
    // Built directly rather than through Dialog(), which has no way to pass a hasher.
    TfrmOptions dialog(nullptr, settings, kLocalAddresses, [](std::string_view password) -> std::string {
        if (password == "Unlucky") {
            throw std::runtime_error("The password cannot be hashed");
        }
        return HashPassword(password);
    });
    dialog.show();
    Type(dialog, "edtUsername", "carol");
    Type(dialog, "edtUserPassword", "Unlucky");
    Click(dialog, "btnUserAdd");
    Type(dialog, "edtUsername", "dave");
    Type(dialog, "edtUserPassword", "Fine");
    Click(dialog, "btnUserAdd");
    // Created after both additions and before Save, so only boxes raised by Save are counted.
    const TAnsweredBoxes boxes;
    Click(dialog, "btnSave");
    ASSERT_TRUE(Corvantis::Test::WaitUntil([&] { return !boxes.Shown.empty(); }));
    ASSERT_EQ(boxes.Shown.size(), 1U);
    EXPECT_EQ(boxes.Shown[0].Text, "The password of the user carol cannot be hashed, so nothing was saved.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.SavedValues());
    EXPECT_TRUE(dialog.isVisible() && dialog.btnSave->isEnabled() && dialog.nbPages->isEnabled());
    EXPECT_EQ(dialog.Values().UsersList.Value("carol"), "Unlucky");
}

TEST(Options, EditorsRefuseNamesThatWouldCorruptTheFile) {
    // Each name carries something the INI format gives a meaning to or loses: an equals sign,
    // brackets, a leading semicolon, a leading or trailing blank, or a tab.
    const std::vector<std::string> bad = {"a=b", "[x]", "x]", "; note", " lead", "trail ", "tab\there"};
    auto dialog = Dialog();
    const TSettings before = dialog->Values();
    for (const auto& name : bad) {
        dialog->eSecURL->setText(QString::fromStdString(name));
        dialog->eSecAddr->setText("1.2.3.4");
        // The click handlers are called directly, so each refusal is tested without its page
        // having to be shown.
        dialog->btnIPSecAddClick();
        dialog->eMIMEExt->setText(QString::fromStdString(name));
        dialog->eMIMEType->setText("text/plain");
        dialog->btnMIMEAddClick();
        dialog->edtHTTPAlias->setText(QString::fromStdString(name));
        dialog->edtHTTPAliasDir->setText("/srv/");
        dialog->btnAliasAddClick();
        dialog->edtSSIDir->setText(QString::fromStdString(name));
        dialog->btnSSIAddClick();
        dialog->edtRealmUser->setText(QString::fromStdString(name));
        dialog->edtRealm->setText("/a/");
        dialog->btnRealmAddClick();
        dialog->edtUsername->setText(QString::fromStdString(name));
        dialog->edtUserPassword->setText("pw");
        dialog->btnUserAddClick();
        // Only the user name field is checked in each round; the final comparison of Values() with
        // `before` shows that every editor refused every name.
        EXPECT_EQ(Text(*dialog->edtUsername), name) << "a refused entry keeps its fields";
    }
    EXPECT_EQ(dialog->Values(), before);

    // Each answer is registered with WhenModal before the click that opens the input box, since
    // the box's exec blocks until answered. All seven names are refused: two hold forbidden
    // characters, four name sections the file already uses, compared ignoring case ("mime" against
    // MIME), and "staff" differs from the existing Staff only in case.
    for (const std::string name : {"a=b", "[x]", "Server", "mime", "SSI Directories", "groups", "staff"}) {
        WhenModal<QInputDialog>([name](QInputDialog& box) {
            box.setTextValue(QString::fromStdString(name));
            box.accept();
        });
        dialog->btnGroupAddClick();
    }
    EXPECT_EQ(Names(*dialog->lbGroups), (std::vector<std::string>{"admins", "Staff"}))
        << "fixed section names and a name in use in another case are refused";

    WhenModal<QInputDialog>([](QInputDialog& box) {
        box.setTextValue("  Web Team ");
        box.accept();
    });
    // Blanks at both ends are trimmed, so "  Web Team " is added as "Web Team", becomes the
    // current group and enables both membership buttons.
    dialog->btnGroupAddClick();
    EXPECT_EQ(Names(*dialog->lbGroups), (std::vector<std::string>{"admins", "Staff", "Web Team"}));
    EXPECT_EQ(dialog->lbGroups->currentItem()->text().toStdString(), "Web Team");
    EXPECT_TRUE(dialog->btnGroupRemoveUser->isEnabled() && dialog->btnGroupAddUser->isEnabled());
}

// Setting a value outside a spin box's range clamps it; each case gives the value set and the
// value shown. For example seAdminPort set to 5000 shows 10000, its minimum, and seLogUpdate set
// to 10 shows 1000.
TEST(Options, NumberFieldsKeepTheirLimits) {
    auto dialog = Dialog();
    struct Case {
        QSpinBox* box;
        int set;
        int shown;
    };
    const std::vector<Case> cases = {
        {dialog->seHTTPPort, 0, 1},         {dialog->seHTTPPort, 70000, 65535},
        {dialog->seFTPPort, 65535, 65535},  {dialog->seFTPPort, 0, 1},
        {dialog->seAdminPort, 5000, 10000}, {dialog->seAdminPort, 80000, 65535},
        {dialog->seMaxLogLines, 0, 0},      {dialog->seMaxLogLines, -5, 0},
        {dialog->seFTPMaxLogLines, 0, 0},   {dialog->seMaxThreads, 80, 50},
        {dialog->seLogUpdate, 10, 1000},    {dialog->seCacheMaxSize, 0, 1},
    };
    for (const auto& c : cases) {
        c.box->setValue(c.set);
        EXPECT_EQ(c.box->value(), c.shown) << c.box->objectName().toStdString() << " set to " << c.set;
    }
    // These controls are checked only for their fixed opening state.
    EXPECT_EQ(dialog->seCacheTimeout->value(), 3600);
    EXPECT_FALSE(dialog->seCacheTimeout->isVisible());
    EXPECT_FALSE(dialog->SpinEdit1->isEnabled());
    EXPECT_EQ(dialog->SpinEdit4->value(), 2000);

    // The thread counts pull each other along, already while the dialog is filled.
    auto coupled = Dialog("[Threads]\r\nCacheSize=20\r\nMaxThreads=8\r\n");
    // Loading CacheSize 20 with MaxThreads 8 already shows both at 8, so the thread cache is never
    // larger than the maximum; lowering the maximum to 3 pulls the cache down, and raising the
    // cache to 12 pulls the maximum up.
    EXPECT_EQ(coupled->seThreadCacheSize->value(), 8);
    EXPECT_EQ(coupled->seMaxThreads->value(), 8);
    coupled->seMaxThreads->setValue(3);
    EXPECT_EQ(coupled->seThreadCacheSize->value(), 3);
    coupled->seThreadCacheSize->setValue(12);
    EXPECT_EQ(coupled->seMaxThreads->value(), 12);
}

// Typed key by key, the coupling must react only when an edit is finished with Return or Tab. With
// the cache at 5, typing "20" into the maximum passes through 2; if that were applied, the cache
// would drop to 2.
TEST(Options, TheThreadCountsPullEachOtherAlongByTheirFinishedValues) {
    auto dialog = Dialog("[Threads]\r\nCacheSize=5\r\nMaxThreads=8\r\n");
    // Page index 5 is asserted to be HTTP Server, the page holding both thread counts.
    dialog->nbPages->setCurrentIndex(5);
    ASSERT_EQ(dialog->nbPages->currentWidget()->windowTitle().toStdString(), "HTTP Server");
    // Focus and select all so the typed text replaces the old value, then the last key ends the
    // edit.
    const auto type = [](QSpinBox* box, const char* text, Qt::Key end) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(text));
        QTest::keyClick(box, end);
    };
    type(dialog->seMaxThreads, "20", Qt::Key_Return);
    EXPECT_EQ(dialog->seMaxThreads->value(), 20);
    EXPECT_EQ(dialog->seThreadCacheSize->value(), 5) << "typing 20 does not pass through 2";
    type(dialog->seMaxThreads, "3", Qt::Key_Tab);
    EXPECT_EQ(dialog->seThreadCacheSize->value(), 3);
    type(dialog->seThreadCacheSize, "12", Qt::Key_Return);
    EXPECT_EQ(dialog->seMaxThreads->value(), 12);
    EXPECT_EQ(dialog->Values().MaxThreads, 12);
    EXPECT_EQ(dialog->Values().CacheSize, 12);
}

TEST(Options, PastedLineBreaksSeparateListWordsAndAreRefusedInsideOtherFields) {
    auto dialog = Dialog();
    TAnsweredBoxes boxes;
    const auto paste = [](QLineEdit& edit, const char* text) {
        // Pasting goes through the clipboard and QLineEdit::paste(), as a user's paste would.
        QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
        edit.paste();
    };
    // In a list of words each pasted line break between two words is a blank; one that would end
    // or begin the whole list is dropped.
    for (QLineEdit* list : {dialog->eDefaultDoc, dialog->eSSIExtentions}) {
        // Worked case: "index.html " plus pasted "home.html\r\nstart.html\nwelcome.html\r" turns
        // the \r\n and the \n into single blanks, drops the final \r, and does not double the
        // blank already ending the text.
        list->setText(QStringLiteral("index.html "));
        paste(*list, "home.html\r\nstart.html\nwelcome.html\r");
        EXPECT_EQ(list->text().toStdString(), "index.html home.html start.html welcome.html")
            << list->objectName().toStdString();
        EXPECT_TRUE(list->isModified()) << list->objectName().toStdString();
    }
    // Each tuple is the text before, the cursor position, the pasted text and the expected
    // DefaultDoc. At position 10, the end of "index.html", a leading "\r\n" becomes the separating
    // blank; at 0, "\nhome.html\r\n" loses its leading break and its trailing one becomes the
    // blank before index.html; a lone "\r\n" at the start adds nothing.
    const std::vector<std::tuple<const char*, int, const char*, const char*>> pastes = {
        {"index.html", 10, "\r\nhome.html", "index.html home.html"},
        {"index.html ", 11, "home.html\n", "index.html home.html"},
        {"index.html", 0, "\nhome.html\r\n", "home.html index.html"},
        {"index.html", 0, "\r\n", "index.html"},
    };
    for (const auto& [before, at, pasted, after] : pastes) {
        dialog->eDefaultDoc->setText(QString::fromLatin1(before));
        dialog->eDefaultDoc->setCursorPosition(at);
        paste(*dialog->eDefaultDoc, pasted);
        EXPECT_EQ(dialog->Values().DefaultDoc, after) << before << " + " << pasted;
    }

    // Every other field drops the line breaks at the ends of what is pasted and refuses one
    // inside it, keeping its text and naming itself in the warning.
    std::set<std::string> warnings;
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
        const std::string name = edit->objectName().toStdString();
        // Skips line edits of other windows, the editors inside spin boxes, read-only fields and
        // the two word lists tested above.
        if (edit->window() != dialog.get() ||
            qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) != nullptr || edit->isReadOnly() ||
            edit == dialog->eDefaultDoc || edit == dialog->eSSIExtentions) {
            continue;
        }
        // Enabled first because some fields start disabled, such as eLogName until its check box
        // is ticked.
        edit->setEnabled(true);
        edit->clear();
        // Breaks at both ends are dropped, leaving "/srv/www" with the cursor after its eight
        // characters and the field marked modified.
        paste(*edit, "\r\n/srv/www\n");
        EXPECT_EQ(edit->text().toStdString(), "/srv/www") << name;
        EXPECT_EQ(edit->cursorPosition(), 8) << name;
        EXPECT_TRUE(edit->isModified()) << name;
        edit->setCursorPosition(4);
        // A break inside the pasted text refuses the whole paste, so the earlier text stays.
        paste(*edit, "/a\nb/");
        EXPECT_EQ(edit->text().toStdString(), "/srv/www") << name;
        // Pending events run first, so a warning shown from the event loop is counted too.
        Corvantis::Test::DrainEvents();
        ASSERT_EQ(boxes.Shown.size(), 1U) << name;
        EXPECT_EQ(boxes.Shown[0].Caption, "ODY Corvantis");
        EXPECT_EQ(boxes.Shown[0].Icon, TMessageIcon::Warning);
        // Each warning begins with "Warning:", a blank line and the field's quoted label.
        EXPECT_EQ(boxes.Shown[0].Text.rfind("Warning:\r\n\r\n\"", 0), 0U) << boxes.Shown[0].Text;
        warnings.insert(boxes.Shown[0].Text);
        boxes.Shown.clear();
    }
    // The count of distinct texts shows that the fields name themselves; two of the labels are
    // checked in full.
    EXPECT_GE(warnings.size(), 20U) << "each field has a name of its own";
    EXPECT_EQ(
        warnings.count("Warning:\r\n\r\n\"Virtual Root\" holds a single line: the text with a line break "
                       "inside it was not taken."),
        1U);
    EXPECT_EQ(
        warnings.count("Warning:\r\n\r\n\"CGI Real Path\" holds a single line: the text with a line break "
                       "inside it was not taken."),
        1U);

    // A picker's or a program's text goes the same way.
    dialog->eDocRoot->setText(QStringLiteral("/srv/www\n"));
    // setText, as used by a picker or by code, takes the same path: a trailing break is dropped,
    // and text with a break inside is refused, keeping "/srv/www".
    EXPECT_EQ(dialog->eDocRoot->text().toStdString(), "/srv/www");
    dialog->eDocRoot->setText(QStringLiteral("/srv/a\nb"));
    EXPECT_EQ(dialog->eDocRoot->text().toStdString(), "/srv/www");
    TIniDocument document = TIniDocument::Parse(BaseFile());
    // The values left after all these pastes must still be writable.
    EXPECT_TRUE(WriteSettings(document, dialog->Values()));
}

// Runs each list page in turn. Space picks the focused row and the arrow keys pick the rows they
// move to, filling the key field and enabling Delete as a click would; Tab then leaves the list,
// reaches the key field before Add, Add before Save, and Close right after Save.
TEST(Options, TabLeavesEveryListAndAKeyChoosesARowAsAClickDoes) {
    struct Case {
        const char* node;
        const char* view;
        const char* keyField;
        const char* deleteButton;
        const char* addButton;
    };
    const std::vector<Case> cases = {
        {"Alias", "lvHTTPAlias", "edtHTTPAlias", "btnAliasDelete", "btnAliasAdd"},
        {"IP Security", "lvAddrSec", "eSecURL", "btnIPSecDelete", "btnIPSecAdd"},
        {"MIME", "lvMime", "eMIMEExt", "btnMIMEDelete", "btnMIMEAdd"},
        {"Realm Security", "lvRealmSecurity", "edtRealmUser", "btnRealmDelete", "btnRealmAdd"},
        {"SSI", "lvSSI", "edtSSIDir", "btnSSIDelete", "btnSSIAdd"},
        {"Users", "lvUsers", "edtUsername", "btnUserDelete", "btnUserAdd"},
        {"FTP Users", "lvFTPUsers", "edtFTPUserName", "btnFTPDelete", "btnFTPAdd"},
    };
    auto dialog = Dialog();
    const auto showPage = [&dialog](const char* node) {
        dialog->tvPages->setCurrentItem(
            dialog->tvPages->findItems(QString::fromLatin1(node), Qt::MatchExactly | Qt::MatchRecursive)
                .front());
    };
    /// The controls Tab reaches from the focused one, up to the tree.
    const auto tabOrder = [&dialog] {
        // At most 30 presses, stopping when focus returns to the tree or goes nowhere, so a loop
        // in the tab chain cannot hang the test.
        std::vector<std::string> order;
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (focused == nullptr || focused == dialog->tvPages) {
                break;
            }
            order.push_back(focused->objectName().toStdString());
        }
        return order;
    };
    for (const auto& c : cases) {
        showPage(c.node);
        auto& view = Find<QTableWidget>(*dialog, c.view);
        auto& key = Find<QLineEdit>(*dialog, c.keyField);
        auto& remove = Find<QAbstractButton>(*dialog, c.deleteButton);
        view.setFocus();
        ASSERT_TRUE(view.hasFocus()) << c.node;
        const int last = view.rowCount() - 1;
        ASSERT_GE(last, 0) << c.node;
        // Space takes the row the focus is on, the arrows the rows below it.
        QTest::keyClick(&view, Qt::Key_Space);
        // MIME is left out of the Space check because its first rows are locked and do not fill
        // the fields, as ListEditorsFollowTheirSelection shows.
        if (std::string(c.view) != "lvMime") {
            EXPECT_EQ(Text(key), RowKey(view, 0)) << c.node;
            EXPECT_TRUE(remove.isEnabled()) << c.node;
        }
        for (int row = 0; row < last; ++row) {
            QTest::keyClick(&view, Qt::Key_Down);
        }
        EXPECT_EQ(Text(key), RowKey(view, last)) << c.node;
        EXPECT_TRUE(remove.isEnabled()) << c.node;
        if (last > 0) {
            QTest::keyClick(&view, Qt::Key_Up);
            EXPECT_EQ(Text(key), RowKey(view, last - 1)) << c.node;
        }
        const std::vector<std::string> order = tabOrder();
        ASSERT_FALSE(order.empty()) << c.node;
        EXPECT_NE(order.front(), c.view) << c.node << ": Tab leaves the list";
        // A name not found gives order.size(), so a missing widget compares as after every other;
        // the last check makes sure btnClose was really reached.
        const auto at = [&order](const char* name) {
            return std::find(order.begin(), order.end(), name) - order.begin();
        };
        EXPECT_LT(at(c.keyField), at(c.addButton)) << c.node;
        EXPECT_LT(at(c.addButton), at("btnSave")) << c.node;
        EXPECT_EQ(at("btnClose"), at("btnSave") + 1) << c.node;
        EXPECT_LT(at("btnClose"), static_cast<std::ptrdiff_t>(order.size())) << c.node;
    }

    // The groups page's lists behave alike.
    showPage("Groups");
    dialog->lbGroups->setFocus();
    // End picks the last group, Staff, whose members ann and bob then show.
    QTest::keyClick(dialog->lbGroups, Qt::Key_End);
    EXPECT_EQ(Names(*dialog->lbGroupUsers), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_TRUE(dialog->btnGroupRemoveUser->isEnabled());
    const std::vector<std::string> order = tabOrder();
    ASSERT_FALSE(order.empty());
    EXPECT_NE(order.front(), "lbGroups");
    EXPECT_NE(std::find(order.begin(), order.end(), "btnSave"), order.end());
}

// The priority radio group is one tab stop that lands on its checked item from either direction:
// Tab from seMaxThreads and Shift+Tab from Save both reach it, and one Tab from there reaches
// Save.
TEST(Options, TabIntoPriorityLandsOnTheCheckedItem) {
    auto dialog = Dialog();
    dialog->tvPages->setCurrentItem(
        dialog->tvPages->findItems(QStringLiteral("HTTP Server"), Qt::MatchExactly).front());
    const auto focusedItem = [] {
        const auto* item = qobject_cast<QRadioButton*>(QApplication::focusWidget());
        return item != nullptr ? item->text().toStdString() : std::string("(no item)");
    };
    // Three different checked items, so the test cannot pass merely because focus lands on the
    // first button.
    for (const char* checked : {"Normal", "Highest", "Lower"}) {
        for (QRadioButton* item : dialog->rgThreadPriority->findChildren<QRadioButton*>()) {
            if (item->text() == QString::fromLatin1(checked)) {
                item->click();
            }
        }
        dialog->seMaxThreads->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(focusedItem(), checked);
        dialog->btnSave->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(focusedItem(), checked) << "Shift+Tab from Save";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog->btnSave) << "one stop for the group";
    }
}

// With a DefaultDoc longer than the field, the field opens with the cursor at 0 and the first name
// in view; the other fields also open at position 0.
TEST(Options, FieldsOpenShowingTheirStart) {
    const std::string defaults = "index.html index.htm default.html default.htm";
    const std::string longer =
        "index.html index.htm default.html default.htm welcome.html home.html start.htm";
    std::string file = BaseFile();
    ASSERT_NE(file.find(defaults), std::string::npos);
    file.replace(file.find(defaults), defaults.size(), longer);
    auto dialog = Dialog(file);
    dialog->tvPages->setCurrentItem(
        dialog->tvPages->findItems(QStringLiteral("HTTP Server"), Qt::MatchExactly).front());
    QLineEdit& edit = *dialog->eDefaultDoc;
    (void)edit.grab();
    // grab() just above renders the widget, so its scroll offset is laid out before widths and the
    // cursor rectangle are read.
    ASSERT_GT(edit.fontMetrics().horizontalAdvance(edit.text()), edit.width()) << "longer than the field";
    EXPECT_EQ(edit.cursorPosition(), 0);
    // The cursor rectangle's left edge lies before the width of "index", so the text is not
    // scrolled towards its end.
    EXPECT_LT(edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
              edit.fontMetrics().horizontalAdvance(QStringLiteral("index")))
        << "the first name is in view";
    for (QLineEdit* field : {dialog->eDocRoot, dialog->eSSIExtentions, dialog->eLogName}) {
        EXPECT_EQ(field->cursorPosition(), 0) << field->objectName().toStdString();
    }
}

// Tabbing into a field selects its whole text, which puts the cursor at the end and scrolls there;
// once Tab leaves, the cursor returns to 0 and the start shows again.
TEST(Options, FieldsShowTheirStartAgainOnceTabHasPassedThrough) {
    std::string file = BaseFile();
    const std::string defaults = "index.html index.htm default.html default.htm";
    ASSERT_NE(file.find(defaults), std::string::npos);
    file.replace(file.find(defaults), defaults.size(), defaults + " welcome.html home.html start.htm");
    auto dialog = Dialog(file);
    dialog->tvPages->setCurrentItem(
        dialog->tvPages->findItems(QStringLiteral("HTTP Server"), Qt::MatchExactly).front());
    QLineEdit& edit = *dialog->eDefaultDoc;
    ASSERT_GT(edit.fontMetrics().horizontalAdvance(edit.text()), edit.width()) << "longer than the field";
    dialog->tvPages->setFocus();
    // At most ten presses from the tree; the ASSERT stops the test if eDefaultDoc is never
    // reached.
    for (int i = 0; i < 10 && !edit.hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_TRUE(edit.hasFocus());
    EXPECT_EQ(edit.cursorPosition(), edit.text().size()) << "Tab took the whole text";
    QTest::keyClick(&edit, Qt::Key_Tab);
    ASSERT_FALSE(edit.hasFocus());
    (void)edit.grab();
    EXPECT_EQ(edit.cursorPosition(), 0);
    EXPECT_LT(edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
              edit.fontMetrics().horizontalAdvance(QStringLiteral("index")))
        << "the first name is in view again";
}

TEST(Options, TabIntoTheGroupsChoosesTheFirstGroupSoTheArrowsMoveAtOnce) {
    // Runs once with only the admins group and once with the base file's two groups. Tabbing into
    // the group list must make the first group current and selected, show its members and enable
    // the member button, so one Down press moves at once: to Staff with two groups, nowhere with
    // one.
    for (const bool oneGroup : {true, false}) {
        std::string file = BaseFile();
        if (oneGroup) {
            TSettings settings = LoadText(file);
            settings.GroupsList = {{"admins", {"ann"}}};
            // Starts from a document holding only a comment line, so the file contains just what
            // WriteSettings writes for these settings.
            TIniDocument document = TIniDocument::Parse("; Corvantis\r\n");
            ASSERT_TRUE(WriteSettings(document, settings));
            file = document.Text();
        }
        auto dialog = Dialog(file);
        dialog->tvPages->setCurrentItem(
            dialog->tvPages->findItems(QStringLiteral("Groups"), Qt::MatchExactly | Qt::MatchRecursive)
                .front());
        dialog->tvPages->setFocus();
        for (int i = 0; i < 30 && !dialog->lbGroups->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_TRUE(dialog->lbGroups->hasFocus()) << oneGroup;
        ASSERT_NE(dialog->lbGroups->currentItem(), nullptr) << oneGroup;
        EXPECT_TRUE(dialog->lbGroups->currentItem()->isSelected()) << oneGroup;
        EXPECT_EQ(dialog->lbGroups->currentItem()->text().toStdString(), "admins") << oneGroup;
        EXPECT_EQ(Names(*dialog->lbGroupUsers), (std::vector<std::string>{"ann"})) << oneGroup;
        EXPECT_TRUE(dialog->btnGroupRemoveUser->isEnabled()) << oneGroup;
        QTest::keyClick(dialog->lbGroups, Qt::Key_Down);
        EXPECT_EQ(dialog->lbGroups->currentItem()->text().toStdString(), oneGroup ? "admins" : "Staff");
        const std::vector<std::string> members =
            oneGroup ? std::vector<std::string>{"ann"} : std::vector<std::string>{"ann", "bob"};
        EXPECT_EQ(Names(*dialog->lbGroupUsers), members) << oneGroup;
    }
    // A click beside the groups chooses none.
    auto dialog = Dialog();
    // Focus given with the mouse reason selects no group, unlike focus by Tab.
    dialog->lbGroups->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(dialog->lbGroups->selectedItems().isEmpty());
}

// On the HTTP Server page, Tab from the tree visits the page's fields before Save, Close follows
// Save, and Close is the last stop before focus returns to the tree.
TEST(Options, TabRunsThroughThePageFieldsBeforeSaveAndCancel) {
    auto dialog = Dialog();
    dialog->tvPages->setCurrentItem(
        dialog->tvPages->findItems(QStringLiteral("HTTP Server"), Qt::MatchExactly).front());
    ASSERT_EQ(dialog->nbPages->currentWidget()->windowTitle().toStdString(), "HTTP Server");
    dialog->tvPages->setFocus();
    std::vector<std::string> order;
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr || focused == dialog->tvPages) {
            break;
        }
        order.push_back(focused->objectName().toStdString());
    }
    const auto at = [&order](const char* name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(order.size());
    for (const char* field : {"eDocRoot", "eDefaultDoc", "seThreadCacheSize", "seMaxThreads"}) {
        EXPECT_LT(at(field), at("btnSave")) << field;
    }
    EXPECT_LT(at("btnSave"), end);
    EXPECT_EQ(at("btnClose"), at("btnSave") + 1);
    // Close must be the last entry recorded, so the next Tab goes back to the tree.
    EXPECT_EQ(at("btnClose"), end - 1) << "then back to the tree";
}

TEST(Options, ServerAddressKeepsWhatIsStoredAndOffersTheAutomaticChoice) {
    struct Case {
        std::string stored;
        std::string shown;
    };
    for (const auto& c : std::vector<Case>{{"10.1.2.3", "10.1.2.3"},
                                           {"10.9.9.9", "10.9.9.9"},
                                           {"-1", "-1"},
                                           {"0.0.0.0", "0.0.0.0"},
                                           {"", ""}}) {
        auto dialog = Dialog("[Server]\r\nIP Address=" + c.stored + "\r\n");
        EXPECT_EQ(dialog->cbServerAddress->currentText().toStdString(), c.shown) << c.stored;
        EXPECT_EQ(dialog->Values().IPAddress, c.shown) << c.stored;
        EXPECT_GE(dialog->cbServerAddress->findText("-1"), 0);
        EXPECT_EQ(dialog->cbServerAddress->itemText(0).toStdString(), "10.1.2.3");
    }
}

// A Priority below the first item saves as 0 and above the last as 3; values in range are kept.
// With every radio button unchecked, which needs the group made non-exclusive first, Values()
// falls back to the loaded value 2.
TEST(Options, PriorityOutsideTheItemsSavesTheNearestAndNoSelectionTheLoadedValue) {
    for (const auto& [stored, saved] : std::vector<std::pair<int, int>>{{-4, 0}, {0, 0}, {2, 2}, {5, 3}}) {
        auto dialog = Dialog("[Threads]\r\nPriority=" + std::to_string(stored) + "\r\n");
        EXPECT_EQ(dialog->Values().Priority, saved) << stored;
    }
    auto dialog = Dialog("[Threads]\r\nPriority=2\r\n");
    auto* group = dialog->rgThreadPriority->findChild<QButtonGroup*>();
    group->setExclusive(false);
    group->checkedButton()->setChecked(false);
    EXPECT_EQ(dialog->Values().Priority, 2);
}

// ConvertSlashes cases in order: backslashes become slashes, a final slash is added when the third
// argument is true and one is removed when it is false, so "/a//" gives "/a/" and "/" gives "".
// Case is never changed, and "Scripts" gets no leading slash.
TEST(Options, PathFieldsTakeTheirFormsKeepingCase) {
    struct Case {
        std::string text;
        bool backslash;
        bool final;
        std::string converted;
    };
    for (const auto& c : std::vector<Case>{{"\\scripts", false, true, "/scripts/"},
                                           {"/cgi-bin/", false, true, "/cgi-bin/"},
                                           {"Scripts", false, true, "Scripts/"},
                                           {"/Web/Docs", true, true, "/Web/Docs/"},
                                           {"/srv/x/", true, true, "/srv/x/"},
                                           {"/Web/Docs/", true, false, "/Web/Docs"},
                                           {"/a//", true, false, "/a/"},
                                           {"/", true, false, ""},
                                           {"", true, true, ""},
                                           {"", false, true, ""}}) {
        EXPECT_EQ(TfrmOptions::ConvertSlashes(c.text, c.backslash, c.final), c.converted) << c.text;
    }

    auto dialog = Dialog();
    dialog->nbPages->setCurrentIndex(6);
    // Leaving the alias fields for the Add button converts them, so "\Docs" reads "/Docs/" and
    // "\srv\My Docs" reads "/srv/My Docs/" before Add is clicked.
    Type(*dialog, "edtHTTPAlias", "\\Docs");
    Type(*dialog, "edtHTTPAliasDir", "\\srv\\My Docs");
    dialog->btnAliasAdd->setFocus();
    EXPECT_EQ(Text(*dialog->edtHTTPAlias), "/Docs/");
    EXPECT_EQ(Text(*dialog->edtHTTPAliasDir), "/srv/My Docs/");
    Click(*dialog, "btnAliasAdd");
    // The alias key is found lower-cased as "/docs/" while the folder keeps its case.
    EXPECT_EQ(dialog->Values().AliasList.Value("/docs/"), "/srv/My Docs/") << "the folder keeps its case";

    Type(*dialog, "eDocRoot", "/Srv/Site/");
    Type(*dialog, "edtAnonymousHomeDir", "/Srv/Ftp");
    dialog->eDefaultDoc->setFocus();
    // The document root loses its final slash when focus leaves it; the anonymous FTP home keeps
    // exactly what was typed.
    EXPECT_EQ(Text(*dialog->eDocRoot), "/Srv/Site");
    EXPECT_EQ(Text(*dialog->edtAnonymousHomeDir), "/Srv/Ftp") << "left as typed";

    Type(*dialog, "eSecURL", "/Private");
    Type(*dialog, "eSecAddr", "10.0.0.");
    Click(*dialog, "btnIPSecAdd");
    // A partial address like "10.0.0." is taken as typed, and the URL keeps its capital, stored at
    // index 1 after the loaded "/private/" rule.
    EXPECT_EQ(dialog->Values().AddressSecurityList.Value("/Private/"), "10.0.0.");
    EXPECT_EQ(dialog->Values().AddressSecurityList.Name(1), "/Private/") << "an address rule keeps its case";
}

// Each picker is answered by a WhenModal handler registered before the button opens it. Directory
// pickers give the ISAPI folder with a trailing slash and the virtual root without one; a rejected
// picker leaves its field unchanged.
TEST(Options, PickersFillTheirFields) {
    const Corvantis::Test::TSandboxDir sandbox;
    sandbox.Write("Web Root/index.html", "x");
    auto dialog = Dialog();

    const std::string folder = sandbox.File("Web Root");
    WhenModal<TdfsBrowseDirectoryDlg>([folder](TdfsBrowseDirectoryDlg& picker) {
        EXPECT_EQ(picker.windowTitle().toStdString(), "Select a directory");
        EXPECT_EQ(picker.Title().toStdString(), "Select a directory that ISAPI files maybe executed.");
        picker.SetSelection(folder);
        picker.accept();
    });
    Click(*dialog, "sbISAPIDir");
    EXPECT_EQ(Text(*dialog->eISAPIDir), folder + "/");

    WhenModal<TdfsBrowseDirectoryDlg>([folder](TdfsBrowseDirectoryDlg& picker) {
        picker.SetSelection(folder);
        picker.accept();
    });
    Click(*dialog, "sbVirtualRoot");
    EXPECT_EQ(Text(*dialog->eDocRoot), folder);

    const std::string before = Text(*dialog->eCGIDir);
    WhenModal<TdfsBrowseDirectoryDlg>([](TdfsBrowseDirectoryDlg& picker) { picker.reject(); });
    Click(*dialog, "sbCGIDir");
    EXPECT_EQ(Text(*dialog->eCGIDir), before) << "a cancelled picker changes nothing";

    const std::string file = sandbox.File("Web Root/Missing Page.HTML");
    dialog->cbReDir404->setChecked(true);
    // QFileDialog's own file-name edit is filled and accept is invoked directly, and the chosen
    // name keeps its case in eRedir404.
    WhenModal<QFileDialog>([folder](QFileDialog& picker) {
        picker.setDirectory(QString::fromStdString(folder));
        picker.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("Missing Page.HTML");
        QMetaObject::invokeMethod(&picker, "accept", Qt::DirectConnection);
    });
    Click(*dialog, "sb404File");
    EXPECT_EQ(Text(*dialog->eRedir404), file) << "the chosen file keeps its case";

    // The user picker: Enter cancels, a double click picks.
    WhenModal<TfrmObjectSelect>([](TfrmObjectSelect& picker) {
        EXPECT_EQ(picker.windowTitle().toStdString(), "Select a User");
        picker.lbObjects->setCurrentRow(1);
        QTest::keyClick(&picker, Qt::Key_Return);
    });
    Click(*dialog, "sbtnRemoteUser");
    EXPECT_EQ(Text(*dialog->edtRemoteUser), "admins");
    WhenModal<TfrmObjectSelect>([](TfrmObjectSelect& picker) {
        ASSERT_EQ(Names(*picker.lbObjects), (std::vector<std::string>{"ann", "bob"}));
        const QRect row = picker.lbObjects->visualItemRect(picker.lbObjects->item(1));
        // A click and then a double click on the second row, bob, pick it without the OK button.
        QTest::mouseClick(picker.lbObjects->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(picker.lbObjects->viewport(), Qt::LeftButton, {}, row.center());
    });
    Click(*dialog, "sbtnFTPUsers");
    EXPECT_EQ(Text(*dialog->edtFTPUserName), "bob");
    WhenModal<TfrmObjectSelect>([](TfrmObjectSelect& picker) {
        EXPECT_EQ(picker.windowTitle().toStdString(), "Select a Group");
        ASSERT_EQ(Names(*picker.lbObjects), (std::vector<std::string>{"admins", "Staff"}));
        picker.lbObjects->setCurrentRow(1);
        picker.btnOK->click();
    });
    Click(*dialog, "sbtnRealmGroup");
    EXPECT_EQ(Text(*dialog->edtRealmUser), "Staff");
    dialog->edtRealm->setText("/Intranet/");
    Click(*dialog, "btnRealmAdd");
    // The realm row built from the picked group Staff and "/Intranet/" is stored lower-cased, at
    // index 2 of the realm list.
    EXPECT_EQ(dialog->Values().RealmsList[2], "staff=/intranet/") << "realm rows stand in lower case";
}

TEST(Options, ListEditorsFollowTheirSelection) {
    auto dialog = Dialog();
    // The first eight MIME rows are not offered for deleting; the ninth is.
    ClickRow(*dialog->lvMime, 7);
    // MIME rows 0 to 7 cannot be chosen for deleting, and clicking them leaves the fields empty;
    // row 8 fills "avi" and enables Delete. After deleting it 74 rows remain, Delete is disabled
    // and the fields are cleared.
    EXPECT_FALSE(dialog->btnMIMEDelete->isEnabled());
    EXPECT_TRUE(Text(*dialog->eMIMEExt).empty());
    ClickRow(*dialog->lvMime, 8);
    EXPECT_TRUE(dialog->btnMIMEDelete->isEnabled());
    EXPECT_EQ(Text(*dialog->eMIMEExt), "avi");
    Click(*dialog, "btnMIMEDelete");
    EXPECT_EQ(dialog->lvMime->rowCount(), 74);
    EXPECT_FALSE(dialog->btnMIMEDelete->isEnabled());
    EXPECT_TRUE(Text(*dialog->eMIMEExt).empty());

    // A click below the rows selects none and disables Delete.
    ClickRow(*dialog->lvAddrSec, 0);
    EXPECT_TRUE(dialog->btnIPSecDelete->isEnabled());
    // The click lands 5 pixels above the viewport's bottom, below the last row, so no row is
    // selected.
    QTest::mouseClick(dialog->lvAddrSec->viewport(), Qt::LeftButton, {},
                      QPoint(10, dialog->lvAddrSec->viewport()->height() - 5));
    EXPECT_FALSE(dialog->btnIPSecDelete->isEnabled());
    EXPECT_EQ(Text(*dialog->eSecURL), "/private/") << "the fields keep their text";

    // An incomplete entry changes nothing and keeps what was typed.
    dialog->btnIPAddrSecClearClick();
    // With only the URL set, Add changes nothing: the table keeps its one loaded rule and the
    // field keeps "/x/".
    dialog->eSecURL->setText("/x/");
    dialog->btnIPSecAddClick();
    EXPECT_EQ(Rows(*dialog->lvAddrSec), (std::vector<std::string>{"/private/|10.0.0."}));
    EXPECT_EQ(Text(*dialog->eSecURL), "/x/");

    // The same SSI folder twice gives two rows.
    for (int i = 0; i < 2; ++i) {
        // SSI folders are not checked for duplicates: the loaded row plus two equal additions give
        // three rows.
        dialog->edtSSIDir->setText("/srv/s/");
        dialog->btnSSIAddClick();
    }
    EXPECT_EQ(dialog->lvSSI->rowCount(), 3);

    // The file fields follow their check boxes.
    EXPECT_FALSE(dialog->eLogName->isEnabled());
    // eLogName and its browse button stay disabled, showing the loaded name, until cbLogToFile is
    // ticked.
    EXPECT_FALSE(dialog->sbBrowseLogFile->isEnabled());
    EXPECT_EQ(Text(*dialog->eLogName), "/var/log/Corvantis/access.log");
    dialog->cbLogToFile->click();
    EXPECT_TRUE(dialog->eLogName->isEnabled() && dialog->sbBrowseLogFile->isEnabled());
}

// The group editor works on the dialog's own copies of the groups; a member added twice is listed
// once.
TEST(Options, GroupEditorEditsOnlyItsCopies) {
    auto dialog = Dialog();
    const TSettings loaded = LoadText(BaseFile());
    EXPECT_FALSE(dialog->btnGroupRemoveUser->isEnabled());
    SelectName(*dialog->lbGroups, "Staff");
    EXPECT_EQ(Names(*dialog->lbGroupUsers), (std::vector<std::string>{"ann", "bob"}));
    dialog->lbGroupUsers->setCurrentRow(1);
    Click(*dialog, "btnGroupAddUser");
    SelectName(*dialog->lbAllUsers, "ANN" == std::string() ? "" : "ann");
    Click(*dialog, "btnGroupRemoveUser");
    EXPECT_EQ(Names(*dialog->lbGroupUsers), (std::vector<std::string>{"ann"})) << "a member is there once";
    SelectName(*dialog->lbGroups, "admins");
    EXPECT_EQ(Names(*dialog->lbGroupUsers), (std::vector<std::string>{"ann"}));
    const TSettings values = dialog->Values();
    // Values() carries the edited Staff group at index 1, with ann as its only member.
    EXPECT_EQ(values.GroupsList[1].Name, "Staff");
    EXPECT_EQ(values.GroupsList[1].GroupMembers, (TStringList{"ann"}));

    dialog->lbGroups->setCurrentRow(0);
    // Deleting the first group, admins, leaves Staff, which becomes the current row.
    Click(*dialog, "btnGroupDelete");
    EXPECT_EQ(Names(*dialog->lbGroups), (std::vector<std::string>{"Staff"}));
    EXPECT_EQ(dialog->lbGroups->currentRow(), 0) << "the first group is selected";
    // The settings loaded separately at the start still equal a fresh load of the base file.
    EXPECT_EQ(loaded.GroupsList, LoadText(BaseFile()).GroupsList);
}

// A round trip from file through the dialog and back must reproduce the text byte for byte with a
// thousand users and values holding quotes, outer blanks, apostrophes, a percent sign, non-ASCII
// letters and a leading semicolon.
TEST(Options, AThousandUsersAndAwkwardValuesGoThroughTheDialogAndBack) {
    const std::string hash = HashPassword("pw");
    // LoadText("") gives the settings an empty file loads to, which the test then fills.
    TSettings s = LoadText("");
    s.DocRoot = " /srv/My \"Site\" ";
    s.DefaultDoc = "'index.html' 100%.html";
    s.RemoteUser = "Ünïcode Team";
    s.AliasList = {"/ä b/=/srv/Ä B/", "/q/=\"/quoted/\""};
    s.SSIExtentions = ";.x";
    for (int i = 0; i < 1000; ++i) {
        // HashPassword runs once and every user gets its result, so the thousand rows cost no
        // further hashing.
        s.UsersList.AddPair("user " + std::to_string(i), hash);
    }
    s.GroupsList = {{"Grüppe", {"user 1", "user 999"}}};
    const Corvantis::Test::TSandboxDir sandbox;
    const TIniFile ini(sandbox.File("corvant.ini"));
    // SaveSettings writes through a real TIniFile in the sandbox, so the dialog is given exactly
    // the text the program writes.
    SaveSettings(ini, s);
    const std::string text = sandbox.Read("corvant.ini");

    auto dialog = Dialog(text);
    EXPECT_EQ(dialog->lvUsers->rowCount(), 1000);
    SaveSettings(ini, dialog->Values());
    // The dialog's values, saved again unchanged, must give the same file text.
    EXPECT_EQ(sandbox.Read("corvant.ini"), text);
    // Reloading with LoadSettings checks users, document root, aliases and groups against the
    // values first written.
    TSettings reloaded = LoadSettings(ini, kProgramDir);
    EXPECT_EQ(reloaded.UsersList, s.UsersList);
    EXPECT_EQ(reloaded.DocRoot, s.DocRoot);
    EXPECT_EQ(reloaded.AliasList, s.AliasList);
    EXPECT_EQ(reloaded.GroupsList, s.GroupsList);
}

} // namespace
} // namespace Corvantis
