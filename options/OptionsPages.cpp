/*
 * Builds every widget of the preferences dialog TfrmOptions: a fixed-size window with a category
 * tree on the left, a stack of pages on the right, and Save and Cancel below. CreateControls sets
 * up the window, fills the tree, then calls the page builders in a fixed order. Each page comes
 * from NewPage, which adds it to nbPages and its caption to FPageCaptions at the same index, so
 * that order decides the page indices. The builders lay out their fields with the OptionsLayout
 * helpers and store each control in a member of the form. Only after every page exists does
 * CreateControls wire the single-line checks and fix the fonts of bold frame titles, because both
 * steps walk the controls the builders made.
 */
#include "options/Options.h"
#include "options/OptionsLayout.h"
#include "platform/qt/MessageBox.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <tuple>

namespace Corvantis {

namespace {

// The dialog has a fixed size (setFixedSize), so these two values are also the sizes used to
// centre it on the screen.
constexpr int kWidth = 537;
constexpr int kHeight = 400;
// The category tree is held at this width; the page stack in column 1 takes all the remaining
// width through its column stretch.
constexpr int kTreeWidth = 156;

/// Tab into a radio group lands on its checked item (on the first when none is checked): the
/// other items take the focus only by a click or the arrow keys.
void TabToCheckedItem(const QButtonGroup& group) {
    // checked is null while no item of the group is checked; every item then keeps StrongFocus, so
    // Tab stops at the first one in focus order.
    const QAbstractButton* checked = group.checkedButton();
    for (QAbstractButton* item : group.buttons()) {
        // Example: with Normal checked, Normal gets StrongFocus and Lower, Higher and Highest get
        // ClickFocus, so Tab skips those three.
        item->setFocusPolicy(checked == nullptr || item == checked ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

/// The warning of a line field that refused text with a line break inside it.
std::string LineBreakWarning(std::string_view fieldName) {
    // The message opens with "Warning:" and a blank line. For "URL" the body reads: "URL" holds a
    // single line: the text with a line break inside it was not taken.
    return "Warning:\r\n\r\n\"" + std::string(fieldName) +
           "\" holds a single line: the text with a line break inside it was not taken.";
}

/// The password column of lvUsers: the dialog's own drawing in place of the text.
class TMaskedPasswordDelegate : public QStyledItemDelegate {
public:
    // form is not owned and must outlive the delegate; lvUsers is made its QObject parent, so it
    // lives exactly as long as the list view.
    TMaskedPasswordDelegate(const TfrmOptions* form, QObject* parent)
        : QStyledItemDelegate(parent), FForm(form) {}

protected:
    // Qt calls this for every cell it paints. The base class first fills the option from the
    // model's data, and only then is the form given the chance to change it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the second column, Password, is handed to the form; the username column is drawn as
        // the base delegate prepared it.
        if (index.column() == 1) {
            FForm->lvUsersCustomDrawItem(*option);
        }
    }

private:
    // Borrowed pointer to the dialog, which is const here, so drawing cannot change the form's
    // state.
    const TfrmOptions* FForm;
};

} // namespace

void TfrmOptions::CreateControls() {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Preferences"));
    // CustomizeWindowHint clears Qt's default title-bar hints, and WindowTitleHint then adds back
    // just the title, so no other window buttons are requested.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window on the primary screen's available area. With 537 by 400, the offset
        // is (268, 200), because the integer division drops the half pixel. When there is no
        // primary screen, the window keeps its default position.
        move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    }
    // Grid layout: the label sits at row 0, column 0; the tree spans rows 1 and 2 in column 0; the
    // page stack spans rows 0 and 1 in column 1; the Save and Cancel row is added at row 2, column
    // 1.
    auto* layout = QtOwned<QGridLayout>(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(Label(this, "Catagory:"), 0, 0);
    tvPages = Named(QtOwned<QTreeWidget>(this), "tvPages");
    tvPages->setHeaderHidden(true);
    tvPages->setFixedWidth(kTreeWidth);
    tvPages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvPages->setRootIsDecorated(true);
    tvPages->setIndentation(14);
    layout->addWidget(tvPages, 1, 0, 2, 1);
    nbPages = Named(QtOwned<QStackedWidget>(this), "nbPages");
    layout->addWidget(nbPages, 0, 1, 2, 1);
    layout->setColumnStretch(1, 1);
    // Row 1 and column 1 take all the spare space, so the label and the button row stay at their
    // natural height.
    layout->setRowStretch(1, 1);

    // Two levels of categories: each root caption comes with the captions of its child entries,
    // and the children are listed here in alphabetical order.
    const std::vector<std::pair<const char*, std::vector<const char*>>> tree = {
        {"Server", {"Groups", "Remote Admin", "Startup", "Users"}},
        {"HTTP Server",
         {"Alias", "Cache", "Directory Browsing", "Error Redirection", "IP Security", "ISAPI/CGI", "Logging",
          "MIME", "Network", "Realm Security", "SSI"}},
        {"FTP Server", {"FTP Users", "FTP Logging"}},
    };
    // Constructing a root item with tvPages as its parent makes it a top-level item of the tree,
    // and that is why its release needs no further call.
    for (const auto& [root, children] : tree) {
        // The tree owns its nodes.
        auto* node =
            std::make_unique<QTreeWidgetItem>(tvPages, QStringList{QString::fromLatin1(root)}).release();
        // addChild gives ownership of each child item to its root node.
        for (const char* child : children) {
            node->addChild(
                std::make_unique<QTreeWidgetItem>(QStringList{QString::fromLatin1(child)}).release());
        }
    }
    // Every branch starts open, so every page's entry is visible without a click.
    tvPages->expandAll();

    // A single non-native file dialog is kept for the whole form. AnyFile lets it return a name
    // that does not exist yet, for example a new log file.
    OpenDialog1 = Named(QtOwned<QFileDialog>(this), "OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    dfsBrowseDir = QtOwned<TdfsBrowseDirectoryDlg>(this);

    // This call order is the page order of nbPages and FPageCaptions: Server pages first, then
    // HTTP, HTTP list, and FTP pages.
    CreateServerPages();
    CreateHTTPPages();
    CreateHTTPListPages();
    CreateFTPPages();
    // Made after the pages, so that Tab runs through the shown page's fields before them.
    auto* buttons = NestedLayout<QHBoxLayout>();
    buttons->addStretch();
    // Both buttons come from Button, so pressing Enter in a field presses neither of them.
    btnSave = Button(this, "btnSave", "Save");
    btnClose = Button(this, "btnClose", "Cancel");
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    // The button row sits under the page stack only, in column 1, and does not run under the
    // category tree.
    layout->addLayout(buttons, 2, 1);
    // This must run after the Create calls, because it reads field members such as eLogName and
    // eFTPLogName that CreateLogPage only assigns there.
    KeepFieldsOnOneLine();

    // The bold of a frame's title is the title's alone.
    for (auto* box : findChildren<QGroupBox*>()) {
        // Frame sets this property only for titles that begin and end with a blank, such as " HTTP
        // ". Frames like "ISAPI Directory" are passed over.
        if (box->property("boldTitle").toBool()) {
            // Set explicitly, so that the children do not inherit the frame's bold.
            QFont normal = font();
            normal.setBold(false);
            QFont bold = normal;
            bold.setBold(true);
            box->setFont(bold);
            // findChildren searches recursively. This reaches nested groups as well, such as
            // rgThreadPriority inside " Threads ", whose title therefore stays normal. It only
            // finds widgets that exist at this point.
            for (auto* child : box->findChildren<QWidget*>()) {
                child->setFont(normal);
            }
        }
    }
    // FPageCaptions[i] is the caption of nbPages page i. "IP Security" is the tenth page made
    // (Server, Users, Groups, Remote Admin, Startup, HTTP Server, Alias, Cache, Error Redirection,
    // IP Security), which gives index 9.
    nbPages->setCurrentIndex(static_cast<int>(
        std::find(FPageCaptions.begin(), FPageCaptions.end(), QStringLiteral("IP Security")) -
        FPageCaptions.begin()));
    // Keyboard focus starts in the category tree, not in a field of the shown page.
    tvPages->setFocus();
}

// Gives each listed field its own warning callback, whose message is built once when the callback
// is made.
void TfrmOptions::KeepFieldsOnOneLine() {
    using enum TFieldKind;
    // The names the warning gives: each field's label, told apart where two pages use one label.
    const std::vector<std::tuple<QLineEdit*, const char*, TFieldKind>> fields = {
        {eDocRoot, "Virtual Root", Line},
        {eDefaultDoc, "Default Documents", WordList},
        {eRedir404, "Redirect to", Line},
        {eISAPIAlias, "ISAPI Alias", Line},
        {eISAPIDir, "ISAPI Real Path", Line},
        {eCGIAlias, "CGI Alias", Line},
        {eCGIDir, "CGI Real Path", Line},
        {ePerlPath, "Path To Perl", Line},
        {eLogName, "Access Log", Line},
        {eSSIExtentions, "Extentions to parse as SSI documents", WordList},
        {edtAnonymousHomeDir, "Anonymous Home Directory", Line},
        {eFTPLogName, "FTP Access Log", Line},
        {edtRemoteUser, "Remote User Name", Line},
        {eSecURL, "URL", Line},
        {eSecAddr, "Address", Line},
        {eMIMEExt, "Extention", Line},
        {eMIMEType, "MIME Type", Line},
        {edtFTPUserName, "FTP User Name", Line},
        {edtFTPHomeDir, "FTP Home Directory", Line},
        {edtHTTPAlias, "Alias", Line},
        {edtHTTPAliasDir, "Alias Directory", Line},
        {edtSSIDir, "SSI Directory", Line},
        {edtUsername, "Username", Line},
        {edtUserPassword, "Password", Line},
        {edtRealmUser, "Realm User Name", Line},
        {edtRealm, "Protected Realm", Line},
    };
    // The Line and WordList kinds are passed through to KeepOnOneLine unchanged; only the two
    // fields that hold several names, eDefaultDoc and eSSIExtentions, use WordList.
    for (const auto& [field, name, kind] : fields) {
        // The lambda captures this and the finished message text by value, so the message outlives
        // the fields vector it came from.
        KeepOnOneLine(*field, kind, [this, text = LineBreakWarning(name)] {
            // The application name is the title of the message box.
            TMessageBox::Inform(this, QCoreApplication::applicationName().toStdString(), text,
                                TMessageIcon::Warning);
        });
    }
}

// Makes an empty page in nbPages with a heading row and a separator line, and returns it for the
// caller to fill. Its layout is a QVBoxLayout, which is what lets callers qobject_cast
// page->layout() to add a closing stretch.
QWidget* TfrmOptions::NewPage(const char* caption, const char* heading, const char* subHeading) {
    auto* page = QtOwned<QFrame>(nbPages);
    page->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The caption is kept as the page's window title as well as in FPageCaptions.
    page->setWindowTitle(QString::fromLatin1(caption));
    auto* layout = QtOwned<QVBoxLayout>(page);
    auto* top = NestedLayout<QHBoxLayout>();
    QLabel* title = Label(page, heading);
    QFont bold = title->font();
    bold.setBold(true);
    // The heading is 1.2 times the label's point size; for example, 9 pt becomes 10.8 pt.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    top->addWidget(title);
    top->addStretch();
    // A long pair of headings breaks the sub-heading rather than running into the heading.
    QLabel* sub = Label(page, subHeading);
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Stretch factor 1 lets the sub-heading take the width left after the heading, which it needs
    // in order to wrap.
    top->addWidget(sub, 1);
    layout->addLayout(top);
    auto* line = QtOwned<QFrame>(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    // Adding the page to the stack and appending its caption happen together, which keeps each
    // caption's index equal to its page's index.
    nbPages->addWidget(page);
    FPageCaptions.push_back(QString::fromLatin1(caption));
    return page;
}

// Builds the Server, Users, Groups, Remote Admin and Startup pages, in that order.
void TfrmOptions::CreateServerPages() {
    QWidget* page = NewPage("Server", "ODY Corvantis", "ODY Corvantis properties");
    auto* fields = QtOwned<QWidget>(page);
    QGridLayout* grid = Grid(fields);
    cbServerAddress = Named(QtOwned<QComboBox>(fields), "cbServerAddress");
    Row(*grid, Label(fields, "Server Addres: "), cbServerAddress);
    // The label starts with empty text.
    lblServerName = Named(Label(fields, ""), "lblServerName");
    QFont bold = lblServerName->font();
    bold.setBold(true);
    lblServerName->setFont(bold);
    Row(*grid, Label(fields, "Server Name:"), lblServerName);
    // This label starts hidden and is never placed in a layout; it only holds the address text.
    lblServerAddress = Named(Label(fields, "127.0.0.1"), "lblServerAddress");
    lblServerAddress->hide();
    page->layout()->addWidget(fields);
    // The cast succeeds because NewPage gave the page a QVBoxLayout. The stretch pushes the fields
    // to the top of the page.
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    // Users.
    page = NewPage("Users", "Users", "Users for Corvantis");
    // Two columns, Username and Password. lvUsers is the list that the TMaskedPasswordDelegate
    // draws for.
    lvUsers = NewListView(page, "lvUsers", {{"Username", 179}, {"Password", 0}});
    // setItemDelegate does not take ownership of the delegate; it is freed through its parent,
    // lvUsers.
    lvUsers->setItemDelegate(new TMaskedPasswordDelegate(this, lvUsers));
    page->layout()->addWidget(lvUsers);
    edtUsername = Edit(page, "edtUsername");
    edtUserPassword = Edit(page, "edtUserPassword");
    // The password field shows mask characters instead of the typed text.
    edtUserPassword->setEchoMode(QLineEdit::Password);
    btnUserAdd = Button(page, "btnUserAdd", "&Add/Modify");
    btnUserDelete = Button(page, "btnUserDelete", "&Delete");
    btnUserClear = Button(page, "btnUserClear", "Clear");
    // EditorFields moves the fields into its own grid widget and the buttons into its right-hand
    // column, so creating them on page beforehand is enough.
    EditorFields(page, {{"Username:", edtUsername, nullptr}, {"Password:", edtUserPassword, nullptr}},
                 {btnUserAdd, btnUserDelete, btnUserClear});
    // Delete starts disabled.
    btnUserDelete->setEnabled(false);

    // Groups.
    page = NewPage("Groups", "Groups", "Groups for Corvantis");
    auto* groups = QtOwned<QWidget>(page);
    // Grid layout: row 0 holds "Group:"; row 1 holds lbGroups over columns 0 and 1 with the group
    // buttons in column 2; row 2 holds the two list captions; row 3 holds members, arrows and all
    // users in columns 0, 1 and 2.
    auto* groupsGrid = QtOwned<QGridLayout>(groups);
    groupsGrid->setContentsMargins(0, 0, 0, 0);
    groupsGrid->addWidget(Label(groups, "Group:"), 0, 0);
    lbGroups = SortedList(groups, "lbGroups");
    // Capped at 80 pixels, so the two user lists below get most of the height.
    lbGroups->setMaximumHeight(80);
    groupsGrid->addWidget(lbGroups, 1, 0, 1, 2);
    auto* groupButtons = NestedLayout<QVBoxLayout>();
    btnGroupAdd = Button(groups, "btnGroupAdd", "Add Group");
    btnGroupDelete = Button(groups, "btnGroupDelete", "Delete Group");
    groupButtons->addWidget(btnGroupAdd);
    groupButtons->addWidget(btnGroupDelete);
    groupButtons->addStretch();
    groupsGrid->addLayout(groupButtons, 1, 2);
    groupsGrid->addWidget(Label(groups, "Users in Group"), 2, 0);
    groupsGrid->addWidget(Label(groups, "All Users:"), 2, 2);
    lbGroupUsers = SortedList(groups, "lbGroupUsers");
    lbAllUsers = SortedList(groups, "lbAllUsers");
    groupsGrid->addWidget(lbGroupUsers, 3, 0);
    auto* arrows = NestedLayout<QVBoxLayout>();
    btnGroupRemoveUser = Button(groups, "btnGroupRemoveUser", "<--");
    btnGroupAddUser = Button(groups, "btnGroupAddUser", "-->");
    // Both arrow buttons are bold and start disabled.
    for (QPushButton* arrow : {btnGroupRemoveUser, btnGroupAddUser}) {
        QFont arrowFont = arrow->font();
        arrowFont.setBold(true);
        arrow->setFont(arrowFont);
        arrow->setEnabled(false);
        arrows->addWidget(arrow);
    }
    arrows->addStretch();
    groupsGrid->addLayout(arrows, 3, 1);
    groupsGrid->addWidget(lbAllUsers, 3, 2);
    page->layout()->addWidget(groups);

    // Remote Admin.
    page = NewPage("Remote Admin", "Remote Administration", "Properties for Remote Administroation");
    // The blanks around the title make Frame mark this box as bold.
    QGroupBox* frame = Frame(page, " Remote Administration ");
    grid = Grid(frame);
    cbEnableRemoteAdmin = Check(frame, "cbEnableRemoteAdmin", "Enable Remote Administration");
    grid->addWidget(cbEnableRemoteAdmin, 0, 0, 1, 2);
    edtRemoteUser = Edit(frame, "edtRemoteUser");
    // The field is read-only, so its text cannot be typed in.
    edtRemoteUser->setReadOnly(true);
    // A single widget carries the three tool buttons, because Row puts only one widget in the
    // picker column.
    auto* remotePickers = QtOwned<QWidget>(frame);
    auto* remotePickersLayout = QtOwned<QHBoxLayout>(remotePickers);
    remotePickersLayout->setContentsMargins(0, 0, 0, 0);
    sbtnRemoteUser = Picker(remotePickers, "sbtnRemoteUser", "List Users", "U");
    sbtnRemoteGroup = Picker(remotePickers, "sbtnRemoteGroup", "List Groups", "G");
    sbRemoteUserDelete = Picker(remotePickers, "sbRemoteUserDelete", "Delete Remote User", "Del");
    for (QToolButton* button : {sbtnRemoteUser, sbtnRemoteGroup, sbRemoteUserDelete}) {
        remotePickersLayout->addWidget(button);
    }
    Row(*grid, Label(frame, "User Name:"), edtRemoteUser, remotePickers);
    // setRange also clamps the spin box's default value of 0, so this box starts at 10000.
    seAdminPort = Spin(frame, "seAdminPort", 10000, 65535);
    Row(*grid, Label(frame, "Port:"), seAdminPort);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    // Startup.
    page = NewPage("Startup", "Startup Options", "Properties for Server Startup");
    // The three check boxes are stacked one above the other in the frame, without a grid.
    frame = Frame(page, " Startup Options ");
    auto* startup = QtOwned<QVBoxLayout>(frame);
    cbStartMinimized = Check(frame, "cbStartMinimized", "Start Minimized");
    cbAutoStartHTTP = Check(frame, "cbAutoStartHTTP", "Auto Start HTTP Server");
    cbAutoStartFTP = Check(frame, "cbAutoStartFTP", "Auto Start FTP Server");
    for (QCheckBox* box : {cbStartMinimized, cbAutoStartHTTP, cbAutoStartFTP}) {
        startup->addWidget(box);
    }
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();
}

// Builds the HTTP Server, Alias, Cache, Error Redirection, IP Security, ISAPI/CGI and HTTP Logging
// pages, in that order.
void TfrmOptions::CreateHTTPPages() {
    QWidget* page = NewPage("HTTP Server", "HTTP Server", "Properties for HTTP Server");
    QGroupBox* frame = Frame(page, " HTTP ");
    QGridLayout* grid = Grid(frame);
    eDocRoot = Edit(frame, "eDocRoot");
    // A null hint gives no tooltip, and the caption defaults to "...".
    sbVirtualRoot = Picker(frame, "sbVirtualRoot", nullptr);
    Row(*grid, Label(frame, "Virtual Root: "), eDocRoot, sbVirtualRoot);
    eDefaultDoc = Edit(frame, "eDefaultDoc");
    Row(*grid, Label(frame, "Default Documents:"), eDefaultDoc);
    frame = Frame(page, " Threads ");
    auto* threads = QtOwned<QVBoxLayout>(frame);
    // The counts sit in a widget of their own, so their grid aligns the two labels while the frame
    // itself is a vertical layout.
    auto* counts = QtOwned<QWidget>(frame);
    grid = Grid(counts);
    grid->setContentsMargins(0, 0, 0, 0);
    seThreadCacheSize = Spin(counts, "seThreadCacheSize", 1, 50);
    Row(*grid, Label(counts, "Thread Cache Pool Size:"), seThreadCacheSize);
    seMaxThreads = Spin(counts, "seMaxThreads", 1, 50);
    Row(*grid, Label(counts, "Maximum Threads:"), seMaxThreads);
    // The two counts pull each other along by their finished values, not by each keystroke:
    // typing 20 must not pass through 2.
    seThreadCacheSize->setKeyboardTracking(false);
    // Without keyboard tracking, valueChanged fires on Enter, on losing focus, or on the arrows,
    // and not on each digit typed.
    seMaxThreads->setKeyboardTracking(false);
    threads->addWidget(counts);
    // This priority box is made directly, not through Frame, so it is never marked bold; as a
    // child of " Threads " it is given the normal font.
    rgThreadPriority = Named(QtOwned<QGroupBox>(frame, QStringLiteral("Priority")), "rgThreadPriority");
    auto* items = QtOwned<QGridLayout>(rgThreadPriority);
    // The button group belongs to rgThreadPriority and is exclusive, as a QButtonGroup is by
    // default, so at most one priority is checked.
    FPriorityItems = QtOwned<QButtonGroup>(rgThreadPriority);
    int id = 0;
    for (const char* caption : {"Lower", "Normal", "Higher", "Highest"}) {
        auto* item = QtOwned<QRadioButton>(rgThreadPriority, QString::fromLatin1(caption));
        FPriorityItems->addButton(item, id);
        // Position (id % 2, id / 2) fills the grid down columns: Lower at (0,0), Normal at (1,0),
        // Higher at (0,1), Highest at (1,1).
        items->addWidget(item, id % 2, id / 2);
        ++id;
    }
    // buttonToggled fires both for the item being unchecked and for the one being checked. Acting
    // only on checked runs the focus update once per change.
    connect(FPriorityItems, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton* /*item*/, bool checked) {
                if (checked) {
                    TabToCheckedItem(*FPriorityItems);
                }
            });
    threads->addWidget(rgThreadPriority);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    // Alias: its page comes next in the page order, so the list pages are made in their places.
    page = NewPage("Alias", "Alias", "Directory Alias for HTTP Server");
    lvHTTPAlias = NewListView(page, "lvHTTPAlias", {{"Alias", 120}, {"Directory", 0}});
    page->layout()->addWidget(lvHTTPAlias);
    edtHTTPAlias = Edit(page, "edtHTTPAlias");
    edtHTTPAliasDir = Edit(page, "edtHTTPAliasDir");
    sbAliasDir = Picker(page, "sbAliasDir", nullptr);
    btnAliasAdd = Button(page, "btnAliasAdd", "&Add/Modify");
    btnAliasDelete = Button(page, "btnAliasDelete", "&Delete");
    btnAliasClear = Button(page, "btnAliasClear", "Clear");
    EditorFields(page, {{"Alias:", edtHTTPAlias, nullptr}, {"Directory:", edtHTTPAliasDir, sbAliasDir}},
                 {btnAliasAdd, btnAliasDelete, btnAliasClear});

    page = NewPage("Cache", "Cache", "File Cache for HTTP Server");
    frame = Frame(page, " File Cache ");
    grid = Grid(frame);
    cbEnableCache = Check(frame, "cbEnableCache", "Enable File Cache");
    // Spans all three columns, matching the rows below them: label, spin box and unit.
    grid->addWidget(cbEnableCache, 0, 0, 1, 3);
    seCacheMaxSize = Spin(frame, "seCacheMaxSize", 1, 65536);
    seCacheMaxSize->setToolTip(
        QStringLiteral("Maximum memory that cache is allowed to use.  (In kilobytes)"));
    // The "KB" unit label takes the picker column of the row.
    Row(*grid, Label(frame, "Maximum Cache Size:"), seCacheMaxSize, Label(frame, "KB"));
    seCacheTimeout = Spin(frame, "seCacheTimeout", 1, 86400);
    // A timeout is set on the spin box, although its row is hidden just below.
    seCacheTimeout->setValue(3600);
    seCacheTimeout->setToolTip(
        QStringLiteral("Maximum seconds an Entry will spend in the cache without being referenced."));
    QLabel* lifeLabel = Label(frame, "Maximum Entry Life:");
    QLabel* secondsLabel = Label(frame, "seconds");
    Row(*grid, lifeLabel, seCacheTimeout, secondsLabel);
    // The row keeps its grid cells, but hidden widgets take no space and are not shown.
    for (QWidget* hidden : std::initializer_list<QWidget*>{lifeLabel, seCacheTimeout, secondsLabel}) {
        hidden->hide();
    }
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    page = NewPage("Error Redirection", "Error Redirections", "HTML pages to redirect on error");
    frame = Frame(page, " Not Found (404 Error) ");
    grid = Grid(frame);
    cbReDir404 = Check(frame, "cbReDir404", "Enable Redirection");
    // Row 0 holds the check box; Row then appends at grid.rowCount(), so the redirect field goes
    // on row 1.
    grid->addWidget(cbReDir404, 0, 0, 1, 3);
    eRedir404 = Edit(frame, "eRedir404");
    sb404File = Picker(frame, "sb404File", nullptr);
    Row(*grid, Label(frame, "Redirect to:"), eRedir404, sb404File);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    page = NewPage("IP Security", "IP Address Security", "Address Security Restrictions");
    // The check box goes straight into the page's layout, above the list, and not into a frame.
    cbAddrSecUse = Check(page, "cbAddrSecUse", "Enable Address Security");
    page->layout()->addWidget(cbAddrSecUse);
    lvAddrSec = NewListView(page, "lvAddrSec", {{"URL", 180}, {"Address Allowed", 0}});
    page->layout()->addWidget(lvAddrSec);
    eSecURL = Edit(page, "eSecURL");
    eSecAddr = Edit(page, "eSecAddr");
    btnIPSecAdd = Button(page, "btnIPSecAdd", "&Add/Modify");
    btnIPSecDelete = Button(page, "btnIPSecDelete", "&Delete");
    btnIPAddrSecClear = Button(page, "btnIPAddrSecClear", "Clear");
    EditorFields(page, {{"URL:", eSecURL, nullptr}, {"Address:", eSecAddr, nullptr}},
                 {btnIPSecAdd, btnIPSecDelete, btnIPAddrSecClear});

    page = NewPage("ISAPI/CGI", "ISAPI/CGI", "Properties for ISAPI and CGI");
    // These three frame titles have no surrounding blanks, so their titles are not bold.
    frame = Frame(page, "ISAPI Directory");
    grid = Grid(frame);
    eISAPIAlias = Edit(frame, "eISAPIAlias");
    Row(*grid, Label(frame, "Alias:"), eISAPIAlias);
    eISAPIDir = Edit(frame, "eISAPIDir");
    sbISAPIDir = Picker(frame, "sbISAPIDir", nullptr);
    Row(*grid, Label(frame, "Real Path:"), eISAPIDir, sbISAPIDir);
    frame = Frame(page, "CGI Directory");
    grid = Grid(frame);
    eCGIAlias = Edit(frame, "eCGIAlias");
    Row(*grid, Label(frame, "Alias:"), eCGIAlias);
    eCGIDir = Edit(frame, "eCGIDir");
    sbCGIDir = Picker(frame, "sbCGIDir", nullptr);
    Row(*grid, Label(frame, "Real Path:"), eCGIDir, sbCGIDir);
    frame = Frame(page, "Perl Directory");
    grid = Grid(frame);
    ePerlPath = Edit(frame, "ePerlPath");
    sbPerlPath = Picker(frame, "sbPerlPath", nullptr);
    Row(*grid, Label(frame, "Path To Perl:"), ePerlPath, sbPerlPath);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    // Each pair names a member and its object name. CreateLogPage assigns the control it makes
    // through the pair's Control, which sets eLogName before KeepFieldsOnOneLine reads it.
    CreateLogPage("Logging", "Logging Options",
                  {{cbLogToWindow, "cbLogToWindow"},
                   {seLogUpdate, "seLogUpdate"},
                   {seMaxLogLines, "seMaxLogLines"},
                   {cbLogToFile, "cbLogToFile"},
                   {eLogName, "eLogName"},
                   {sbBrowseLogFile, "sbBrowseLogFile"}});
}

// Builds the MIME, Network, Realm Security, SSI and Directory Browsing pages, which follow the
// HTTP Logging page in nbPages.
void TfrmOptions::CreateHTTPListPages() {
    QWidget* page = NewPage("Mime", "MIME", "MIME Types");
    lvMime = NewListView(page, "lvMime", {{"Extention", 100}, {"Content Type", 0}});
    page->layout()->addWidget(lvMime);
    eMIMEExt = Edit(page, "eMIMEExt");
    eMIMEType = Edit(page, "eMIMEType");
    btnMIMEAdd = Button(page, "btnMIMEAdd", "&Add/Modify");
    btnMIMEDelete = Button(page, "btnMIMEDelete", "&Delete");
    btnMIMEClear = Button(page, "btnMIMEClear", "Clear");
    EditorFields(page, {{"Extention:", eMIMEExt, nullptr}, {"MIME Type:", eMIMEType, nullptr}},
                 {btnMIMEAdd, btnMIMEDelete, btnMIMEClear});

    page = NewPage("Network", "Network", "Network Settings for HTTP Server");
    auto* port = QtOwned<QWidget>(page);
    QGridLayout* grid = Grid(port);
    grid->setContentsMargins(0, 0, 0, 0);
    seHTTPPort = Spin(port, "seHTTPPort", 1, 65535);
    Row(*grid, Label(port, "HTTP Server Port:"), seHTTPPort);
    page->layout()->addWidget(port);
    gbNetworkTimeouts = Frame(page, " Network Timeouts (in milliseconds) ");
    gbNetworkTimeouts->setObjectName(QStringLiteral("gbNetworkTimeouts"));
    grid = Grid(gbNetworkTimeouts);
    // The timeout boxes accept any int value, and each is given 2000 below.
    SpinEdit1 = Spin(gbNetworkTimeouts, "SpinEdit1", INT_MIN, INT_MAX);
    Row(*grid, Label(gbNetworkTimeouts, "Receive:"), SpinEdit1);
    SpinEdit2 = Spin(gbNetworkTimeouts, "SpinEdit2", INT_MIN, INT_MAX);
    Row(*grid, Label(gbNetworkTimeouts, "Send:"), SpinEdit2);
    SpinEdit3 = Spin(gbNetworkTimeouts, "SpinEdit3", INT_MIN, INT_MAX);
    Row(*grid, Label(gbNetworkTimeouts, "Keep-Alive:"), SpinEdit3);
    SpinEdit4 = Spin(gbNetworkTimeouts, "SpinEdit4", INT_MIN, INT_MAX);
    Row(*grid, Label(gbNetworkTimeouts, "CGI-Script:"), SpinEdit4);
    for (QSpinBox* box : {SpinEdit1, SpinEdit2, SpinEdit3, SpinEdit4}) {
        box->setValue(2000);
    }
    // Nothing reads these time-outs: the frame stays greyed with all it holds.
    gbNetworkTimeouts->setEnabled(false);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    page = NewPage("Realm Security", "Realm Security", "Realm  Security Restrictions");
    cbUseRealmSecurity = Check(page, "cbUseRealmSecurity", "Enable Realm Security");
    page->layout()->addWidget(cbUseRealmSecurity);
    lvRealmSecurity = NewListView(page, "lvRealmSecurity", {{"User Name", 100}, {"Realm", 0}});
    page->layout()->addWidget(lvRealmSecurity);
    edtRealmUser = Edit(page, "edtRealmUser");
    // Read-only, like edtRemoteUser; the U and G tool buttons beside it share one picker cell.
    edtRealmUser->setReadOnly(true);
    auto* realmPickers = QtOwned<QWidget>(page);
    auto* realmPickersLayout = QtOwned<QHBoxLayout>(realmPickers);
    realmPickersLayout->setContentsMargins(0, 0, 0, 0);
    sbtnRealmUser = Picker(realmPickers, "sbtnRealmUser", "Show Users", "U");
    sbtnRealmGroup = Picker(realmPickers, "sbtnRealmGroup", "List Groups", "G");
    realmPickersLayout->addWidget(sbtnRealmUser);
    realmPickersLayout->addWidget(sbtnRealmGroup);
    edtRealm = Edit(page, "edtRealm");
    btnRealmAdd = Button(page, "btnRealmAdd", "&Add");
    btnRealmDelete = Button(page, "btnRealmDelete", "&Delete");
    btnRealmClear = Button(page, "btnRealmClear", "Clear");
    // The pickers widget goes in the third column of the User Name row only.
    EditorFields(page, {{"User Name:", edtRealmUser, realmPickers}, {"Protected Realm:", edtRealm, nullptr}},
                 {btnRealmAdd, btnRealmDelete, btnRealmClear});

    page = NewPage("SSI", "SSI", "Server Side Includes");
    QGroupBox* frame = Frame(page, " SSI Options ");
    grid = Grid(frame);
    cbEnableSSI = Check(frame, "cbEnableSSI", "Enable SSI Processing");
    cbSSIsubfolders = Check(frame, "cbSSIsubfolders", "Include subfolders");
    // Row 0 holds the two check boxes side by side; the extension label and its field each span
    // both columns, on rows 1 and 2.
    grid->addWidget(cbEnableSSI, 0, 0);
    grid->addWidget(cbSSIsubfolders, 0, 1);
    grid->addWidget(Label(frame, "Extentions to parse as SSI documents:"), 1, 0, 1, 2);
    eSSIExtentions = Edit(frame, "eSSIExtentions");
    grid->addWidget(eSSIExtentions, 2, 0, 1, 2);
    // A single-column list of directories, fed from edtSSIDir below.
    lvSSI = NewListView(page, "lvSSI", {{"SSI Enabled Directories", 0}});
    page->layout()->addWidget(lvSSI);
    edtSSIDir = Edit(page, "edtSSIDir");
    sbSSIDir = Picker(page, "sbSSIDir", nullptr);
    btnSSIAdd = Button(page, "btnSSIAdd", "&Add");
    btnSSIDelete = Button(page, "btnSSIDelete", "&Delete");
    btnSSIClear = Button(page, "btnSSIClear", "Clear");
    EditorFields(page, {{"Directory:", edtSSIDir, sbSSIDir}}, {btnSSIAdd, btnSSIDelete, btnSSIClear});

    page = NewPage("Directory Browsing", "Directory Browsing", "Directory Browsing Options for HTTP Server");
    frame = Frame(page, " Directory Listing ");
    auto* listing = QtOwned<QVBoxLayout>(frame);
    cbBrowseDirs = Check(frame, "cbBrowseDirs", "Allow directory browsing");
    cbTableLayout = Check(frame, "cbTableLayout", "Table Layout");
    listing->addWidget(cbBrowseDirs);
    listing->addWidget(cbTableLayout);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();
}

// Builds the FTP Server, FTP Users and FTP Logging pages, the last pages in nbPages.
void TfrmOptions::CreateFTPPages() {
    QWidget* page = NewPage("FTP Server", "FTP Server", "Properties for FTP Server");
    auto* port = QtOwned<QWidget>(page);
    QGridLayout* grid = Grid(port);
    grid->setContentsMargins(0, 0, 0, 0);
    seFTPPort = Spin(port, "seFTPPort", 1, 65535);
    Row(*grid, Label(port, "FTP Server Port:"), seFTPPort);
    page->layout()->addWidget(port);
    QGroupBox* frame = Frame(page, " Anonymous Login ");
    grid = Grid(frame);
    cbFTPAllowAnonymous = Check(frame, "cbFTPAllowAnonymous", "Allow Anonymous Logins");
    grid->addWidget(cbFTPAllowAnonymous, 0, 0, 1, 3);
    edtAnonymousHomeDir = Edit(frame, "edtAnonymousHomeDir");
    sbAnonymousHomeDir = Picker(frame, "sbAnonymousHomeDir", nullptr);
    Row(*grid, Label(frame, "Home Directory:"), edtAnonymousHomeDir, sbAnonymousHomeDir);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    page = NewPage("FTP Users", "FTP Users", "Properties for FTP Users");
    lvFTPUsers = NewListView(page, "lvFTPUsers", {{"User Name", 120}, {"Home Directory", 0}});
    page->layout()->addWidget(lvFTPUsers);
    edtFTPUserName = Edit(page, "edtFTPUserName");
    // Read-only; the sbtnFTPUsers picker sits beside it in the row.
    edtFTPUserName->setReadOnly(true);
    sbtnFTPUsers = Picker(page, "sbtnFTPUsers", "List Users", "U");
    edtFTPHomeDir = Edit(page, "edtFTPHomeDir");
    sbFTPUserDir = Picker(page, "sbFTPUserDir", nullptr);
    btnFTPAdd = Button(page, "btnFTPAdd", "&Add/Modify");
    btnFTPDelete = Button(page, "btnFTPDelete", "&Delete");
    btnFTPClear = Button(page, "btnFTPClear", "Clear");
    EditorFields(
        page,
        {{"User Name:", edtFTPUserName, sbtnFTPUsers}, {"Home Directory:", edtFTPHomeDir, sbFTPUserDir}},
        {btnFTPAdd, btnFTPDelete, btnFTPClear});

    CreateLogPage("FTP Logging", "FTP Logging Options",
                  {{cbFTPLogToWindow, "cbFTPLogToWindow"},
                   {seFTPRefeshWindow, "seFTPRefeshWindow"},
                   {seFTPMaxLogLines, "seFTPMaxLogLines"},
                   {cbFTPLogToFile, "cbFTPLogToFile"},
                   {eFTPLogName, "eFTPLogName"},
                   {sbBrowseFTPLog, "sbBrowseFTPLog"}});
}

// Builds one logging page. The HTTP and FTP logging pages share the "Logging" heading and these
// labels, and differ only in caption, sub-heading and controls.
void TfrmOptions::CreateLogPage(const char* caption, const char* subHeading,
                                const TLogPageControls& controls) {
    QWidget* page = NewPage(caption, "Logging", subHeading);
    QGroupBox* frame = Frame(page, " Log Window ");
    QGridLayout* grid = Grid(frame);
    // Each control is created under its given object name and also written back through the
    // entry's Control, so the caller's member is set when this returns.
    QCheckBox* toWindow = controls.LogToWindow.Control =
        Check(frame, controls.LogToWindow.Name, "Log to Window");
    grid->addWidget(toWindow, 0, 0, 1, 2);
    QSpinBox* interval = controls.RefreshInterval.Control =
        Spin(frame, controls.RefreshInterval.Name, 1000, 30000);
    Row(*grid, Label(frame, "Refresh Interval (in MS):"), interval);
    // Max lines accepts 0 through INT_MAX.
    QSpinBox* lines = controls.MaxLines.Control = Spin(frame, controls.MaxLines.Name, 0, INT_MAX);
    Row(*grid, Label(frame, "Max Lines to Display:"), lines);
    frame = Frame(page, " Log File ");
    grid = Grid(frame);
    QCheckBox* toFile = controls.LogToFile.Control = Check(frame, controls.LogToFile.Name, "Log To File");
    // Spans three columns, so it lines up with the row of label, file field and picker below it.
    grid->addWidget(toFile, 0, 0, 1, 3);
    QLineEdit* file = controls.FileName.Control = Edit(frame, controls.FileName.Name);
    QToolButton* picker = controls.Picker.Control = Picker(frame, controls.Picker.Name, nullptr);
    Row(*grid, Label(frame, "Access Log:"), file, picker);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();
}

} // namespace Corvantis
