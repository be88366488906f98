#include "options/Options.h"

#include "core/Misc.h"
#include "core/Passwords.h"
#include "core/SaveSettings.h"
#include "core/Settings.h"
#include "options/ObjSelect.h"
#include "platform/qt/QtOwned.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPalette>
#include <QRadioButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace Corvantis {

namespace {

constexpr int kWidth = 537;
constexpr int kHeight = 400;
constexpr int kTreeWidth = 156;
constexpr const char* kMaskedPassword = "*********";
constexpr const char* kFolderCaption = "Select a directory";
constexpr int kPasswordRole = Qt::UserRole;
constexpr int kMembersRole = Qt::UserRole;

template <typename T> T* Named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

/// A layout for addLayout, which makes the outer layout its owner.
template <typename T> T* NestedLayout() {
    return std::make_unique<T>().release();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* Label(QWidget* parent, const char* text) {
    return QtOwned<QLabel>(parent, QString::fromUtf8(text));
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
    return Named(QtOwned<QCheckBox>(parent, QString::fromLatin1(caption)), name);
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    return Named(QtOwned<QLineEdit>(parent), name);
}

QSpinBox* Spin(QWidget* parent, const char* name, int minimum, int maximum) {
    QSpinBox* box = Named(QtOwned<QSpinBox>(parent), name);
    box->setRange(minimum, maximum);
    return box;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    QPushButton* button = Named(QtOwned<QPushButton>(parent, QString::fromLatin1(caption)), name);
    // Enter in a field must not press a button of the dialog.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QToolButton* Picker(QWidget* parent, const char* name, const char* hint, const char* caption = "...") {
    QToolButton* button = Named(QtOwned<QToolButton>(parent), name);
    button->setText(QString::fromLatin1(caption));
    if (hint != nullptr) {
        button->setToolTip(QString::fromLatin1(hint));
    }
    return button;
}

/// A frame of a page; a title written with blanks around its words is shown bold.
QGroupBox* Frame(QWidget* page, const char* title) {
    auto* box = QtOwned<QGroupBox>(page, QString::fromLatin1(title));
    const std::string_view text(title);
    if (text.size() > 1 && text.front() == ' ' && text.back() == ' ') {
        box->setProperty("boldTitle", true);
    }
    page->layout()->addWidget(box);
    return box;
}

/// Rows of label, control and picker in a grid of `parent`.
QGridLayout* Grid(QWidget* parent) {
    auto* grid = QtOwned<QGridLayout>(parent);
    grid->setColumnStretch(1, 1);
    return grid;
}

void Row(QGridLayout& grid, QWidget* label, QWidget* control, QWidget* picker = nullptr) {
    const int row = grid.rowCount();
    if (label != nullptr) {
        grid.addWidget(label, row, 0);
    }
    grid.addWidget(control, row, 1);
    if (picker != nullptr) {
        grid.addWidget(picker, row, 2);
    }
}

/// The fields of a list editor below its list view, with its three buttons at the right.
void EditorFields(QWidget* page, const std::vector<std::tuple<const char*, QWidget*, QWidget*>>& rows,
                  const std::vector<QPushButton*>& buttons) {
    auto* block = QtOwned<QWidget>(page);
    auto* layout = QtOwned<QHBoxLayout>(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* fields = QtOwned<QWidget>(block);
    QGridLayout* grid = Grid(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, control, picker] : rows) {
        Row(*grid, Label(fields, label), control, picker);
        control->setParent(fields);
        if (picker != nullptr) {
            picker->setParent(fields);
        }
    }
    layout->addWidget(fields, 1);
    auto* column = NestedLayout<QVBoxLayout>();
    for (QPushButton* button : buttons) {
        button->setParent(block);
        column->addWidget(button);
    }
    column->addStretch();
    layout->addLayout(column);
    page->layout()->addWidget(block);
}

/// Sorted entries compare without regard to letter case, as names do everywhere in the settings.
class TNameItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

QListWidget* SortedList(QWidget* parent, const char* name) {
    QListWidget* list = Named(QtOwned<QListWidget>(parent), name);
    list->setSortingEnabled(true);
    return list;
}

QListWidgetItem* AddName(QListWidget& list, const QString& name) {
    auto item = std::make_unique<TNameItem>(name);
    QListWidgetItem* added = item.get();
    list.addItem(item.release());
    return added;
}

/// The first entry equal to `name` without regard to case, or null.
QListWidgetItem* FindName(const QListWidget& list, const QString& name) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            return list.item(i);
        }
    }
    return nullptr;
}

QListWidgetItem* SelectedItem(const QListWidget& list) {
    const auto items = list.selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

void SelectRow(QListWidget& list, int row) {
    if (row >= 0 && row < list.count()) {
        list.setCurrentRow(row);
    } else {
        list.setCurrentRow(-1);
    }
}

/// The password column of lvUsers: the dialog's own drawing in place of the text.
class TMaskedPasswordDelegate : public QStyledItemDelegate {
public:
    TMaskedPasswordDelegate(const TfrmOptions* form, QObject* parent)
        : QStyledItemDelegate(parent), FForm(form) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.column() == 1) {
            FForm->lvUsersCustomDrawItem(*option);
        }
    }

private:
    const TfrmOptions* FForm;
};

} // namespace

TfrmOptions::TfrmOptions(QWidget* owner, TSettingsSnapshot settings, std::vector<std::string> localAddresses)
    : QDialog(owner), FSettings(std::move(settings)), FLocalAddresses(std::move(localAddresses)) {
    if (!FSettings) {
        FSettings = std::make_shared<const TSettings>();
    }
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::CreateControls() {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Preferences"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    }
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
    layout->setRowStretch(1, 1);

    const std::vector<std::pair<const char*, std::vector<const char*>>> tree = {
        {"Server", {"Groups", "Remote Admin", "Startup", "Users"}},
        {"HTTP Server",
         {"Alias", "Cache", "Directory Browsing", "Error Redirection", "IP Security", "ISAPI/CGI", "Logging",
          "MIME", "Network", "Realm Security", "SSI"}},
        {"FTP Server", {"FTP Users", "FTP Logging"}},
    };
    for (const auto& [root, children] : tree) {
        // The tree owns its nodes.
        auto* node =
            std::make_unique<QTreeWidgetItem>(tvPages, QStringList{QString::fromLatin1(root)}).release();
        for (const char* child : children) {
            std::make_unique<QTreeWidgetItem>(node, QStringList{QString::fromLatin1(child)}).release();
        }
    }
    tvPages->expandAll();

    OpenDialog1 = Named(QtOwned<QFileDialog>(this), "OpenDialog1");
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    dfsBrowseDir = QtOwned<TdfsBrowseDirectoryDlg>(this);

    CreateServerPages();
    CreateHTTPPages();
    CreateHTTPListPages();
    CreateFTPPages();
    // Made after the pages, so that Tab runs through the shown page's fields before them.
    auto* buttons = NestedLayout<QHBoxLayout>();
    buttons->addStretch();
    btnSave = Button(this, "btnSave", "Save");
    btnClose = Button(this, "btnClose", "Cancel");
    buttons->addWidget(btnSave);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons, 2, 1);
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        KeepOnOneLine(*field);
    }

    // The bold of a frame's title is the title's alone.
    for (auto* box : findChildren<QGroupBox*>()) {
        if (box->property("boldTitle").toBool()) {
            // Set explicitly, so that the children do not inherit the frame's bold.
            QFont normal = font();
            normal.setBold(false);
            QFont bold = normal;
            bold.setBold(true);
            box->setFont(bold);
            for (auto* child : box->findChildren<QWidget*>()) {
                child->setFont(normal);
            }
        }
    }
    nbPages->setCurrentIndex(static_cast<int>(
        std::find(FPageCaptions.begin(), FPageCaptions.end(), QStringLiteral("IP Security")) -
        FPageCaptions.begin()));
    tvPages->setFocus();
}

QWidget* TfrmOptions::NewPage(const char* caption, const char* heading, const char* subHeading) {
    auto* page = QtOwned<QFrame>(nbPages);
    page->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    page->setWindowTitle(QString::fromLatin1(caption));
    auto* layout = QtOwned<QVBoxLayout>(page);
    auto* top = NestedLayout<QHBoxLayout>();
    QLabel* title = Label(page, heading);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    top->addWidget(title);
    top->addStretch();
    // A long pair of headings breaks the sub-heading rather than running into the heading.
    QLabel* sub = Label(page, subHeading);
    sub->setWordWrap(true);
    sub->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(sub, 1);
    layout->addLayout(top);
    auto* line = QtOwned<QFrame>(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    nbPages->addWidget(page);
    FPageCaptions.push_back(QString::fromLatin1(caption));
    return page;
}

void TfrmOptions::CreateServerPages() {
    QWidget* page = NewPage("Server", "ODY Corvantis", "ODY Corvantis properties");
    auto* fields = QtOwned<QWidget>(page);
    QGridLayout* grid = Grid(fields);
    cbServerAddress = Named(QtOwned<QComboBox>(fields), "cbServerAddress");
    Row(*grid, Label(fields, "Server Addres: "), cbServerAddress);
    lblServerName = Named(Label(fields, ""), "lblServerName");
    QFont bold = lblServerName->font();
    bold.setBold(true);
    lblServerName->setFont(bold);
    Row(*grid, Label(fields, "Server Name:"), lblServerName);
    lblServerAddress = Named(Label(fields, "127.0.0.1"), "lblServerAddress");
    lblServerAddress->hide();
    page->layout()->addWidget(fields);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    // Users.
    page = NewPage("Users", "Users", "Users for Corvantis");
    lvUsers = NewListView(page, "lvUsers", {{"Username", 179}, {"Password", 0}});
    lvUsers->setItemDelegate(new TMaskedPasswordDelegate(this, lvUsers));
    page->layout()->addWidget(lvUsers);
    edtUsername = Edit(page, "edtUsername");
    edtUserPassword = Edit(page, "edtUserPassword");
    edtUserPassword->setEchoMode(QLineEdit::Password);
    btnUserAdd = Button(page, "btnUserAdd", "&Add/Modify");
    btnUserDelete = Button(page, "btnUserDelete", "&Delete");
    btnUserClear = Button(page, "btnUserClear", "Clear");
    EditorFields(page, {{"Username:", edtUsername, nullptr}, {"Password:", edtUserPassword, nullptr}},
                 {btnUserAdd, btnUserDelete, btnUserClear});
    btnUserDelete->setEnabled(false);

    // Groups.
    page = NewPage("Groups", "Groups", "Groups for Corvantis");
    auto* groups = QtOwned<QWidget>(page);
    auto* groupsGrid = QtOwned<QGridLayout>(groups);
    groupsGrid->setContentsMargins(0, 0, 0, 0);
    groupsGrid->addWidget(Label(groups, "Group:"), 0, 0);
    lbGroups = SortedList(groups, "lbGroups");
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
    QGroupBox* frame = Frame(page, " Remote Administration ");
    grid = Grid(frame);
    cbEnableRemoteAdmin = Check(frame, "cbEnableRemoteAdmin", "Enable Remote Administration");
    grid->addWidget(cbEnableRemoteAdmin, 0, 0, 1, 2);
    edtRemoteUser = Edit(frame, "edtRemoteUser");
    edtRemoteUser->setReadOnly(true);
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
    seAdminPort = Spin(frame, "seAdminPort", 10000, 65535);
    Row(*grid, Label(frame, "Port:"), seAdminPort);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    // Startup.
    page = NewPage("Startup", "Startup Options", "Properties for Server Startup");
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

void TfrmOptions::CreateHTTPPages() {
    QWidget* page = NewPage("HTTP Server", "HTTP Server", "Properties for HTTP Server");
    QGroupBox* frame = Frame(page, " HTTP ");
    QGridLayout* grid = Grid(frame);
    eDocRoot = Edit(frame, "eDocRoot");
    sbVirtualRoot = Picker(frame, "sbVirtualRoot", nullptr);
    Row(*grid, Label(frame, "Virtual Root: "), eDocRoot, sbVirtualRoot);
    eDefaultDoc = Edit(frame, "eDefaultDoc");
    Row(*grid, Label(frame, "Default Documents:"), eDefaultDoc);
    frame = Frame(page, " Threads ");
    auto* threads = QtOwned<QVBoxLayout>(frame);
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
    seMaxThreads->setKeyboardTracking(false);
    threads->addWidget(counts);
    rgThreadPriority = Named(QtOwned<QGroupBox>(frame, QStringLiteral("Priority")), "rgThreadPriority");
    auto* items = QtOwned<QGridLayout>(rgThreadPriority);
    FPriorityItems = QtOwned<QButtonGroup>(rgThreadPriority);
    int id = 0;
    for (const char* caption : {"Lower", "Normal", "Higher", "Highest"}) {
        auto* item = QtOwned<QRadioButton>(rgThreadPriority, QString::fromLatin1(caption));
        FPriorityItems->addButton(item, id);
        items->addWidget(item, id % 2, id / 2);
        ++id;
    }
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
    grid->addWidget(cbEnableCache, 0, 0, 1, 3);
    seCacheMaxSize = Spin(frame, "seCacheMaxSize", 1, 65536);
    seCacheMaxSize->setToolTip(
        QStringLiteral("Maximum memory that cache is allowed to use.  (In kilobytes)"));
    Row(*grid, Label(frame, "Maximum Cache Size:"), seCacheMaxSize, Label(frame, "KB"));
    seCacheTimeout = Spin(frame, "seCacheTimeout", 1, 86400);
    seCacheTimeout->setValue(3600);
    seCacheTimeout->setToolTip(
        QStringLiteral("Maximum seconds an Entry will spend in the cache without being referenced."));
    QLabel* lifeLabel = Label(frame, "Maximum Entry Life:");
    QLabel* secondsLabel = Label(frame, "seconds");
    Row(*grid, lifeLabel, seCacheTimeout, secondsLabel);
    for (QWidget* hidden : std::initializer_list<QWidget*>{lifeLabel, seCacheTimeout, secondsLabel}) {
        hidden->hide();
    }
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    page = NewPage("Error Redirection", "Error Redirections", "HTML pages to redirect on error");
    frame = Frame(page, " Not Found (404 Error) ");
    grid = Grid(frame);
    cbReDir404 = Check(frame, "cbReDir404", "Enable Redirection");
    grid->addWidget(cbReDir404, 0, 0, 1, 3);
    eRedir404 = Edit(frame, "eRedir404");
    sb404File = Picker(frame, "sb404File", nullptr);
    Row(*grid, Label(frame, "Redirect to:"), eRedir404, sb404File);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();

    page = NewPage("IP Security", "IP Address Security", "Address Security Restrictions");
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

    page = NewPage("Logging", "Logging", "Logging Options");
    frame = Frame(page, " Log Window ");
    grid = Grid(frame);
    cbLogToWindow = Check(frame, "cbLogToWindow", "Log to Window");
    grid->addWidget(cbLogToWindow, 0, 0, 1, 2);
    seLogUpdate = Spin(frame, "seLogUpdate", 1000, 30000);
    Row(*grid, Label(frame, "Refresh Interval (in MS):"), seLogUpdate);
    seMaxLogLines = Spin(frame, "seMaxLogLines", 0, INT_MAX);
    Row(*grid, Label(frame, "Max Lines to Display:"), seMaxLogLines);
    frame = Frame(page, " Log File ");
    grid = Grid(frame);
    cbLogToFile = Check(frame, "cbLogToFile", "Log To File");
    grid->addWidget(cbLogToFile, 0, 0, 1, 3);
    eLogName = Edit(frame, "eLogName");
    sbBrowseLogFile = Picker(frame, "sbBrowseLogFile", nullptr);
    Row(*grid, Label(frame, "Access Log:"), eLogName, sbBrowseLogFile);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();
}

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
    EditorFields(page, {{"User Name:", edtRealmUser, realmPickers}, {"Protected Realm:", edtRealm, nullptr}},
                 {btnRealmAdd, btnRealmDelete, btnRealmClear});

    page = NewPage("SSI", "SSI", "Server Side Includes");
    QGroupBox* frame = Frame(page, " SSI Options ");
    grid = Grid(frame);
    cbEnableSSI = Check(frame, "cbEnableSSI", "Enable SSI Processing");
    cbSSIsubfolders = Check(frame, "cbSSIsubfolders", "Include subfolders");
    grid->addWidget(cbEnableSSI, 0, 0);
    grid->addWidget(cbSSIsubfolders, 0, 1);
    grid->addWidget(Label(frame, "Extentions to parse as SSI documents:"), 1, 0, 1, 2);
    eSSIExtentions = Edit(frame, "eSSIExtentions");
    grid->addWidget(eSSIExtentions, 2, 0, 1, 2);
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

    page = NewPage("FTP Logging", "Logging", "FTP Logging Options");
    frame = Frame(page, " Log Window ");
    grid = Grid(frame);
    cbFTPLogToWindow = Check(frame, "cbFTPLogToWindow", "Log to Window");
    grid->addWidget(cbFTPLogToWindow, 0, 0, 1, 2);
    seFTPRefeshWindow = Spin(frame, "seFTPRefeshWindow", 1000, 30000);
    Row(*grid, Label(frame, "Refresh Interval (in MS):"), seFTPRefeshWindow);
    seFTPMaxLogLines = Spin(frame, "seFTPMaxLogLines", 0, INT_MAX);
    Row(*grid, Label(frame, "Max Lines to Display:"), seFTPMaxLogLines);
    frame = Frame(page, " Log File ");
    grid = Grid(frame);
    cbFTPLogToFile = Check(frame, "cbFTPLogToFile", "Log To File");
    grid->addWidget(cbFTPLogToFile, 0, 0, 1, 3);
    eFTPLogName = Edit(frame, "eFTPLogName");
    sbBrowseFTPLog = Picker(frame, "sbBrowseFTPLog", nullptr);
    Row(*grid, Label(frame, "Access Log:"), eFTPLogName, sbBrowseFTPLog);
    qobject_cast<QVBoxLayout*>(page->layout())->addStretch();
}

void TfrmOptions::ConnectHandlers() {
    connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(tvPages, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node, QTreeWidgetItem* /*previous*/) { tvPagesChange(node); });
    connect(seMaxThreads, &QSpinBox::valueChanged, this, [this] { seMaxThreadsChange(); });
    connect(seThreadCacheSize, &QSpinBox::valueChanged, this, [this] { seThreadCacheSizeChange(); });
    connect(cbLogToFile, &QCheckBox::toggled, this, [this] { cbLogToFileClick(); });
    connect(cbReDir404, &QCheckBox::toggled, this, [this] { cbReDir404Click(); });
    connect(cbFTPLogToFile, &QCheckBox::toggled, this, [this] { cbFTPLogToFileClick(); });

    using TEditor = TListEditor::TOptions;
    using TAdd = TListEditor::TAdd;
    // Address rules and local paths keep the case they were typed in: rules compare URL prefixes
    // exactly and the file system tells letter cases apart.
    FAddrSecEditor = std::make_unique<TListEditor>(lvAddrSec, eSecURL, eSecAddr, btnIPSecDelete,
                                                   TEditor{TAdd::Modify, true, false, false, 0});
    FMimeEditor = std::make_unique<TListEditor>(lvMime, eMIMEExt, eMIMEType, btnMIMEDelete,
                                                TEditor{TAdd::Modify, true, true, true, 8});
    FFTPUsersEditor = std::make_unique<TListEditor>(lvFTPUsers, edtFTPUserName, edtFTPHomeDir, btnFTPDelete,
                                                    TEditor{TAdd::Modify, false, true, false, 0});
    FAliasEditor = std::make_unique<TListEditor>(lvHTTPAlias, edtHTTPAlias, edtHTTPAliasDir, btnAliasDelete,
                                                 TEditor{TAdd::Modify, true, true, false, 0});
    FSSIEditor = std::make_unique<TListEditor>(lvSSI, edtSSIDir, nullptr, btnSSIDelete,
                                               TEditor{TAdd::Append, true, false, false, 0});
    FRealmsEditor = std::make_unique<TListEditor>(lvRealmSecurity, edtRealmUser, edtRealm, btnRealmDelete,
                                                  TEditor{TAdd::Append, true, true, true, 0});

    const auto clicked = [this](QAbstractButton* button, void (TfrmOptions::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    OnListViewClick(*lvAddrSec, [this] { lvAddrSecClick(); });
    clicked(btnIPSecAdd, &TfrmOptions::btnIPSecAddClick);
    clicked(btnIPSecDelete, &TfrmOptions::btnIPSecDeleteClick);
    clicked(btnIPAddrSecClear, &TfrmOptions::btnIPAddrSecClearClick);
    OnListViewClick(*lvMime, [this] { lvMimeClick(); });
    clicked(btnMIMEAdd, &TfrmOptions::btnMIMEAddClick);
    clicked(btnMIMEDelete, &TfrmOptions::btnMIMEDeleteClick);
    clicked(btnMIMEClear, &TfrmOptions::btnMIMEClearClick);
    OnListViewClick(*lvFTPUsers, [this] { lvFTPUsersClick(); });
    clicked(btnFTPAdd, &TfrmOptions::btnFTPAddClick);
    clicked(btnFTPDelete, &TfrmOptions::btnFTPDeleteClick);
    clicked(btnFTPClear, &TfrmOptions::btnFTPClearClick);
    OnListViewClick(*lvHTTPAlias, [this] { lvHTTPAliasClick(); });
    clicked(btnAliasAdd, &TfrmOptions::btnAliasAddClick);
    clicked(btnAliasDelete, &TfrmOptions::btnAliasDeleteClick);
    clicked(btnAliasClear, &TfrmOptions::btnAliasClearClick);
    OnListViewClick(*lvSSI, [this] { lvSSIClick(); });
    clicked(btnSSIAdd, &TfrmOptions::btnSSIAddClick);
    clicked(btnSSIDelete, &TfrmOptions::btnSSIDeleteClick);
    clicked(btnSSIClear, &TfrmOptions::btnSSIClearClick);

    FURLFields = {eSecURL, edtHTTPAlias, eISAPIAlias, eCGIAlias, edtRealm};
    FFolderFields = {edtHTTPAliasDir, eISAPIDir, eCGIDir, edtSSIDir, edtFTPHomeDir};
    for (QObject* field : FURLFields) {
        field->installEventFilter(this);
    }
    for (QObject* field : FFolderFields) {
        field->installEventFilter(this);
    }
    for (QObject* watched : std::initializer_list<QObject*>{eDocRoot, lbGroups, lbGroupUsers,
                                                            btnGroupRemoveUser, btnGroupAddUser}) {
        watched->installEventFilter(this);
    }
    clicked(sbVirtualRoot, &TfrmOptions::sbVirtualRootClick);
    clicked(sbISAPIDir, &TfrmOptions::sbISAPIDirClick);
    clicked(sbAliasDir, &TfrmOptions::sbAliasDirClick);
    clicked(sbSSIDir, &TfrmOptions::sbSSIDirClick);
    clicked(sbAnonymousHomeDir, &TfrmOptions::sbAnonymousHomeDirClick);
    clicked(sbFTPUserDir, &TfrmOptions::sbFTPUserDirClick);
    clicked(sbCGIDir, &TfrmOptions::sbCGIDirClick);
    clicked(sbBrowseLogFile, &TfrmOptions::sbBrowseLogFileClick);
    clicked(sbBrowseFTPLog, &TfrmOptions::sbBrowseFTPLogClick);
    clicked(sb404File, &TfrmOptions::sb404FileClick);
    clicked(sbPerlPath, &TfrmOptions::sbPerlPathClick);
    clicked(sbRemoteUserDelete, &TfrmOptions::sbRemoteUserDeleteClick);

    OnListViewClick(*lvUsers, [this] { lvUsersClick(); });
    clicked(btnUserAdd, &TfrmOptions::btnUserAddClick);
    clicked(btnUserDelete, &TfrmOptions::btnUserDeleteClick);
    clicked(btnUserClear, &TfrmOptions::btnUserClearClick);
    OnListViewClick(*lvRealmSecurity, [this] { lvRealmSecurityClick(); });
    clicked(btnRealmAdd, &TfrmOptions::btnRealmAddClick);
    clicked(btnRealmDelete, &TfrmOptions::btnRealmDeleteClick);
    clicked(btnRealmClear, &TfrmOptions::btnRealmClearClick);
    clicked(btnGroupAdd, &TfrmOptions::btnGroupAddClick);
    clicked(btnGroupDelete, &TfrmOptions::btnGroupDeleteClick);
    connect(lbGroups, &QListWidget::itemSelectionChanged, this, [this] { lbGroupsClick(); });
    clicked(btnGroupRemoveUser, &TfrmOptions::btnGroupRemoveUserClick);
    clicked(btnGroupAddUser, &TfrmOptions::btnGroupAddUserClick);
    for (QToolButton* button : {sbtnFTPUsers, sbtnRealmUser, sbtnRemoteUser}) {
        connect(button, &QToolButton::clicked, this, [this, button] { SelectUserClick(button); });
    }
    for (QToolButton* button : {sbtnRealmGroup, sbtnRemoteGroup}) {
        connect(button, &QToolButton::clicked, this, [this, button] { SelectGroupClick(button); });
    }

    // Filled and read back in this order; the cache pool size comes before the maximum, so that
    // the coupling of the two already acts on the loaded values.
    using S = TSettings;
    FBindings = {
        std::pair{&S::ISAPIDir, eISAPIDir},
        std::pair{&S::ISAPIAlias, eISAPIAlias},
        std::pair{&S::DocRoot, eDocRoot},
        std::pair{&S::DefaultDoc, eDefaultDoc},
        std::pair{&S::CacheSize, seThreadCacheSize},
        std::pair{&S::MaxThreads, seMaxThreads},
        std::pair{&S::BrowseDirectories, cbBrowseDirs},
        std::pair{&S::AutoStartHttp, cbAutoStartHTTP},
        std::pair{&S::AutoStartFTP, cbAutoStartFTP},
        std::pair{&S::ServerPort, seHTTPPort},
        std::pair{&S::UseAddressSecurity, cbAddrSecUse},
        std::pair{&S::UseRealmSecurity, cbUseRealmSecurity},
        std::pair{&S::TableLayout, cbTableLayout},
        std::pair{&S::HTTPLogToWindow, cbLogToWindow},
        std::pair{&S::HTTPRefreshInterval, seLogUpdate},
        std::pair{&S::HTTPMaxWindowsLines, seMaxLogLines},
        std::pair{&S::Redirect404Enable, cbReDir404},
        std::pair{&S::Redirect404File, eRedir404},
        std::pair{&S::HTTPLogToFile, cbLogToFile},
        std::pair{&S::HTTPLogFileName, eLogName},
        std::pair{&S::StartMinimized, cbStartMinimized},
        std::pair{&S::AnonymousLogin, cbFTPAllowAnonymous},
        std::pair{&S::AnonymousHomeDirectory, edtAnonymousHomeDir},
        std::pair{&S::FTPPort, seFTPPort},
        std::pair{&S::RemoteAdminPort, seAdminPort},
        std::pair{&S::EnableRemoteAdmin, cbEnableRemoteAdmin},
        std::pair{&S::RemoteUser, edtRemoteUser},
        std::pair{&S::EnableSSI, cbEnableSSI},
        std::pair{&S::SSISubfolders, cbSSIsubfolders},
        std::pair{&S::SSIExtentions, eSSIExtentions},
        std::pair{&S::CGIAlias, eCGIAlias},
        std::pair{&S::CGIDir, eCGIDir},
        std::pair{&S::PathToPerl, ePerlPath},
        std::pair{&S::FTPLogToWindow, cbFTPLogToWindow},
        std::pair{&S::FTPRefreshInterval, seFTPRefeshWindow},
        std::pair{&S::FTPMaxWindowLines, seFTPMaxLogLines},
        std::pair{&S::FTPLogToFile, cbFTPLogToFile},
        std::pair{&S::FTPLogFileName, eFTPLogName},
        std::pair{&S::CacheEnabled, cbEnableCache},
        std::pair{&S::MaxCacheSize, seCacheMaxSize},
    };
}

void TfrmOptions::FormCreate() {
    const TSettings& settings = *FSettings;
    for (const auto& binding : FBindings) {
        std::visit(
            [&settings](const auto& bound) {
                using TControl = std::remove_pointer_t<std::decay_t<decltype(bound.second)>>;
                if constexpr (std::is_same_v<TControl, QCheckBox>) {
                    bound.second->setChecked(settings.*bound.first);
                } else if constexpr (std::is_same_v<TControl, QSpinBox>) {
                    bound.second->setValue(settings.*bound.first);
                } else {
                    bound.second->setText(Q(settings.*bound.first));
                }
            },
            binding);
    }
    lblServerName->setText(Q(settings.ServerName));
    // A priority below the scale counts as its lowest item, one above it as its highest.
    if (QAbstractButton* item = FPriorityItems->button(std::clamp(settings.Priority, 0, 3))) {
        item->setChecked(true);
    }

    for (const auto& group : settings.GroupsList) {
        QStringList members;
        for (const auto& member : group.GroupMembers) {
            members << Q(member);
        }
        AddName(*lbGroups, Q(group.Name))->setData(kMembersRole, members);
    }
    FSSIEditor->Fill(settings.SSIDirectoriesList);
    FAddrSecEditor->Fill(settings.AddressSecurityList);
    FMimeEditor->Fill(settings.MIMEList);
    FFTPUsersEditor->Fill(settings.FTPUsersList);
    FAliasEditor->Fill(settings.AliasList);
    for (std::size_t i = 0; i < settings.UsersList.Count(); ++i) {
        const std::string name = settings.UsersList.Name(i);
        AppendRow(*lvUsers, name);
        lvUsers->item(lvUsers->rowCount() - 1, 1)
            ->setData(kPasswordRole, Q(settings.UsersList.ValueFromIndex(i)));
        AddName(*lbAllUsers, Q(name));
    }
    FRealmsEditor->Fill(settings.RealmsList);

    // The machine's addresses, every address ("0.0.0.0"), the first local address at each start
    // ("-1"), and the stored address when it is none of these, so that a save keeps it.
    for (const auto& address : FLocalAddresses) {
        cbServerAddress->addItem(Q(address));
    }
    cbServerAddress->addItem(QStringLiteral("0.0.0.0"));
    cbServerAddress->addItem(QStringLiteral("-1"));
    int selected = cbServerAddress->findText(Q(settings.IPAddress), Qt::MatchFixedString);
    if (selected < 0 && !settings.IPAddress.empty()) {
        cbServerAddress->addItem(Q(settings.IPAddress));
        selected = cbServerAddress->count() - 1;
    }
    cbServerAddress->setCurrentIndex(selected);

    cbLogToFileClick();
    cbReDir404Click();
    cbFTPLogToFileClick();
}

int TfrmOptions::PriorityIndex() const {
    return FPriorityItems->checkedId();
}

TSettings TfrmOptions::Values() const {
    TSettings values = *FSettings;
    for (const auto& binding : FBindings) {
        std::visit(
            [&values](const auto& bound) {
                using TControl = std::remove_pointer_t<std::decay_t<decltype(bound.second)>>;
                if constexpr (std::is_same_v<TControl, QCheckBox>) {
                    values.*bound.first = bound.second->isChecked();
                } else if constexpr (std::is_same_v<TControl, QSpinBox>) {
                    values.*bound.first = bound.second->value();
                } else {
                    values.*bound.first = bound.second->text().toStdString();
                }
            },
            binding);
    }
    values.CacheTimeout = seCacheTimeout->value();
    const int priority = PriorityIndex();
    values.Priority = priority >= 0 ? priority : std::max(0, FSettings->Priority);
    values.IPAddress = cbServerAddress->currentText().toStdString();
    values.SSIDirectoriesList = FSSIEditor->Lines();
    values.AddressSecurityList = FAddrSecEditor->Lines();
    values.MIMEList = FMimeEditor->Lines();
    values.FTPUsersList = FFTPUsersEditor->Lines();
    values.AliasList = FAliasEditor->Lines();
    values.RealmsList = FRealmsEditor->Lines();
    values.UsersList.Clear();
    for (int row = 0; row < lvUsers->rowCount(); ++row) {
        values.UsersList.AddPair(RowKey(*lvUsers, row),
                                 lvUsers->item(row, 1)->data(kPasswordRole).toString().toStdString());
    }
    values.GroupsList.clear();
    for (int i = 0; i < lbGroups->count(); ++i) {
        values.GroupsList.push_back(
            {lbGroups->item(i)->text().toStdString(), GroupMembersOf(*lbGroups->item(i))});
    }
    return values;
}

TStringList TfrmOptions::GroupMembersOf(const QListWidgetItem& group) {
    TStringList members;
    for (const auto& member : group.data(kMembersRole).toStringList()) {
        members.Add(member.toStdString());
    }
    return members;
}

void TfrmOptions::tvPagesChange(QTreeWidgetItem* node) {
    if (node == nullptr) {
        return;
    }
    const QString caption = node->text(0);
    for (std::size_t i = 0; i < FPageCaptions.size(); ++i) {
        if (FPageCaptions[i].compare(caption, Qt::CaseInsensitive) == 0) {
            if (nbPages->currentIndex() != static_cast<int>(i)) {
                nbPages->setCurrentIndex(static_cast<int>(i));
            }
            return;
        }
    }
}

void TfrmOptions::seMaxThreadsChange() {
    if (seMaxThreads->value() < seThreadCacheSize->value()) {
        seThreadCacheSize->setValue(seMaxThreads->value());
    }
}

void TfrmOptions::seThreadCacheSizeChange() {
    if (seThreadCacheSize->value() > seMaxThreads->value()) {
        seMaxThreads->setValue(seThreadCacheSize->value());
    }
}

void TfrmOptions::ToggleFileField(const QCheckBox& box, QLineEdit& field, QToolButton& picker) {
    const bool on = box.isChecked();
    QPalette palette = field.palette();
    palette.setColor(QPalette::Base, on ? QGuiApplication::palette().color(QPalette::Base)
                                        : QGuiApplication::palette().color(QPalette::Button));
    field.setPalette(palette);
    field.setEnabled(on);
    picker.setEnabled(on);
}

void TfrmOptions::cbLogToFileClick() {
    ToggleFileField(*cbLogToFile, *eLogName, *sbBrowseLogFile);
}
void TfrmOptions::cbReDir404Click() {
    ToggleFileField(*cbReDir404, *eRedir404, *sb404File);
}
void TfrmOptions::cbFTPLogToFileClick() {
    ToggleFileField(*cbFTPLogToFile, *eFTPLogName, *sbBrowseFTPLog);
}

void TfrmOptions::lvAddrSecClick() {
    FAddrSecEditor->Click();
}
void TfrmOptions::btnIPSecAddClick() {
    FAddrSecEditor->Add();
}
void TfrmOptions::btnIPSecDeleteClick() {
    FAddrSecEditor->Delete();
}
void TfrmOptions::btnIPAddrSecClearClick() {
    FAddrSecEditor->Clear();
}
void TfrmOptions::lvMimeClick() {
    FMimeEditor->Click();
}
void TfrmOptions::btnMIMEAddClick() {
    FMimeEditor->Add();
}
void TfrmOptions::btnMIMEDeleteClick() {
    FMimeEditor->Delete();
}
void TfrmOptions::btnMIMEClearClick() {
    FMimeEditor->Clear();
}
void TfrmOptions::lvFTPUsersClick() {
    FFTPUsersEditor->Click();
}
void TfrmOptions::btnFTPAddClick() {
    FFTPUsersEditor->Add();
}
void TfrmOptions::btnFTPDeleteClick() {
    FFTPUsersEditor->Delete();
}
void TfrmOptions::btnFTPClearClick() {
    FFTPUsersEditor->Clear();
}
void TfrmOptions::lvHTTPAliasClick() {
    FAliasEditor->Click();
}
void TfrmOptions::btnAliasAddClick() {
    FAliasEditor->Add();
}
void TfrmOptions::btnAliasDeleteClick() {
    FAliasEditor->Delete();
}
void TfrmOptions::btnAliasClearClick() {
    FAliasEditor->Clear();
}
void TfrmOptions::lvSSIClick() {
    FSSIEditor->Click();
}
void TfrmOptions::btnSSIAddClick() {
    FSSIEditor->Add();
}
void TfrmOptions::btnSSIDeleteClick() {
    FSSIEditor->Delete();
}
void TfrmOptions::btnSSIClearClick() {
    FSSIEditor->Clear();
}

std::string TfrmOptions::ConvertSlashes(std::string_view text, bool backslash, bool finalSeparator) {
    // Local paths and URL paths both separate with "/".
    std::string converted = backslash ? URLToPath(text) : PathToURL(text);
    if (converted.empty()) {
        return converted;
    }
    const char last = converted.back();
    const bool separator = last == '/' || last == '\\';
    if (finalSeparator && !separator) {
        converted.push_back('/');
    } else if (!finalSeparator && separator) {
        converted.pop_back();
    }
    return converted;
}

void TfrmOptions::ChangeToUnixSlashes(QObject* sender) {
    if (auto* field = qobject_cast<QLineEdit*>(sender)) {
        SetText(*field, ConvertSlashes(Text(*field), false, true));
    }
}

void TfrmOptions::ChangeToDOSSlashes(QObject* sender) {
    if (auto* field = qobject_cast<QLineEdit*>(sender)) {
        SetText(*field, ConvertSlashes(Text(*field), true, true));
    }
}

void TfrmOptions::eDocRootExit() {
    SetText(*eDocRoot, ConvertSlashes(Text(*eDocRoot), true, false));
}

void TfrmOptions::PickFolder(QLineEdit& field, const char* title, bool finalSeparator) {
    dfsBrowseDir->SetCaption(QString::fromLatin1(kFolderCaption));
    dfsBrowseDir->SetTitle(QString::fromLatin1(title));
    dfsBrowseDir->SetSelection(Text(field));
    if (const auto chosen = dfsBrowseDir->Execute()) {
        SetText(field, ConvertSlashes(*chosen, true, finalSeparator));
    }
}

void TfrmOptions::sbVirtualRootClick() {
    PickFolder(*eDocRoot, "Select a virtual root directory.", false);
}
void TfrmOptions::sbISAPIDirClick() {
    PickFolder(*eISAPIDir, "Select a directory that ISAPI files maybe executed.", true);
}
void TfrmOptions::sbAliasDirClick() {
    PickFolder(*edtHTTPAliasDir, "Select a directory to alias.", true);
}
void TfrmOptions::sbSSIDirClick() {
    PickFolder(*edtSSIDir, "Select a directory where SSI documents may be executed.", true);
}
void TfrmOptions::sbAnonymousHomeDirClick() {
    PickFolder(*edtAnonymousHomeDir, "Select a home directory for anonymous FTP users.", true);
}
void TfrmOptions::sbFTPUserDirClick() {
    PickFolder(*edtFTPHomeDir, "Select a home directory for FTP user.", true);
}
void TfrmOptions::sbCGIDirClick() {
    PickFolder(*eCGIDir, "Select a directory that CGI files maybe executed.", true);
}

void TfrmOptions::PickFile(QLineEdit& field, const char* defaultExtension, const char* filter) {
    OpenDialog1->setDefaultSuffix(QString::fromLatin1(defaultExtension));
    OpenDialog1->setNameFilter(QString::fromLatin1(filter));
    // The dialog opens in the folder of the field's file, with that file's name.
    const QFileInfo current(field.text());
    if (!field.text().isEmpty()) {
        OpenDialog1->setDirectory(current.absolutePath());
        OpenDialog1->selectFile(current.fileName());
    }
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) {
        return;
    }
    field.setText(OpenDialog1->selectedFiles().front());
}

void TfrmOptions::sbBrowseLogFileClick() {
    PickFile(*eLogName, "log", "Log Files (*.log);;All Files (*)");
}
void TfrmOptions::sbBrowseFTPLogClick() {
    PickFile(*eFTPLogName, "log", "Log Files (*.log);;All Files (*)");
}
void TfrmOptions::sb404FileClick() {
    PickFile(*eRedir404, "html", "HTML Files (*.htm *.html);;All Files (*)");
}
void TfrmOptions::sbPerlPathClick() {
    PickFile(*ePerlPath, "", "All Files (*)");
}

void TfrmOptions::sbRemoteUserDeleteClick() {
    edtRemoteUser->clear();
}

void TfrmOptions::lvUsersClick() {
    const auto row = SelectedRow(*lvUsers);
    if (!row) {
        btnUserDelete->setEnabled(false);
        return;
    }
    btnUserDelete->setEnabled(true);
    SetText(*edtUsername, RowKey(*lvUsers, *row));
    // The stored form goes into the (masked) edit unmodified; an Add/Modify that finds it so keeps it.
    edtUserPassword->setText(lvUsers->item(*row, 1)->data(kPasswordRole).toString());
}

void TfrmOptions::lvUsersCustomDrawItem(QStyleOptionViewItem& option) const {
    option.text = QString::fromLatin1(kMaskedPassword);
}

void TfrmOptions::btnUserAddClick() {
    const std::string typed = Text(*edtUsername);
    if (typed.empty() || !IsStorableKeyName(typed)) {
        return;
    }
    const std::string name = LowerCase(typed);
    // A password typed here is stored hashed and as typed, case included; the text a row click put
    // into the edit is the row's stored form and stays as it is.
    const std::string password = Text(*edtUserPassword);
    const std::string stored =
        edtUserPassword->isModified() && !password.empty() ? HashPassword(password) : password;
    std::optional<int> found;
    for (int row = 0; row < lvUsers->rowCount() && !found; ++row) {
        if (RowKey(*lvUsers, row) == name) {
            found = row;
        }
    }
    if (!found) {
        AppendRow(*lvUsers, name);
        found = lvUsers->rowCount() - 1;
        AddName(*lbAllUsers, Q(name));
    }
    lvUsers->item(*found, 0)->setText(Q(name));
    lvUsers->item(*found, 1)->setData(kPasswordRole, Q(stored));
    btnUserClearClick();
}

void TfrmOptions::btnUserDeleteClick() {
    const auto row = SelectedRow(*lvUsers);
    if (!row) {
        return;
    }
    const QString name = Q(RowKey(*lvUsers, *row));
    lvUsers->removeRow(*row);
    btnUserDelete->setEnabled(false);
    btnUserClearClick();
    delete FindName(*lbAllUsers, name);
    delete FindName(*lbGroupUsers, name);
    for (int i = 0; i < lbGroups->count(); ++i) {
        QStringList members = lbGroups->item(i)->data(kMembersRole).toStringList();
        members.removeAll(name);
        lbGroups->item(i)->setData(kMembersRole, members);
    }
}

void TfrmOptions::btnUserClearClick() {
    edtUsername->clear();
    edtUserPassword->clear();
}

void TfrmOptions::lvRealmSecurityClick() {
    FRealmsEditor->Click();
}
void TfrmOptions::btnRealmAddClick() {
    FRealmsEditor->Add();
}
void TfrmOptions::btnRealmDeleteClick() {
    FRealmsEditor->Delete();
}
void TfrmOptions::btnRealmClearClick() {
    FRealmsEditor->Clear();
}

void TfrmOptions::btnGroupAddClick() {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("Enter a Group"), QStringLiteral("Group Name"),
                              QLineEdit::Normal, QString(), &ok);
    const QString name = ok ? answer.trimmed() : QString();
    // A group's name is also the name of its members' section in the settings file.
    if (name.isEmpty() || !IsStorableKeyName(name.toStdString()) || IsFixedSection(name.toStdString()) ||
        FindName(*lbGroups, name) != nullptr) {
        return;
    }
    QListWidgetItem* group = AddName(*lbGroups, name);
    group->setData(kMembersRole, QStringList());
    lbGroups->setCurrentItem(group);
    lbGroupsClick();
}

void TfrmOptions::btnGroupDeleteClick() {
    const int index = lbGroups->currentRow();
    if (QListWidgetItem* group = SelectedItem(*lbGroups)) {
        delete group;
    }
    lbGroupUsers->clear();
    SelectRow(*lbGroups, index - 1);
    if (lbGroups->currentRow() < 0) {
        SelectRow(*lbGroups, 0);
    }
    lbGroupsClick();
}

void TfrmOptions::lbGroupsClick() {
    QListWidgetItem* group = SelectedItem(*lbGroups);
    if (group == nullptr) {
        return;
    }
    btnGroupRemoveUser->setEnabled(true);
    btnGroupAddUser->setEnabled(true);
    lbGroupUsers->clear();
    for (const auto& member : group->data(kMembersRole).toStringList()) {
        AddName(*lbGroupUsers, member);
    }
}

void TfrmOptions::lbGroupsEnter() {
    lbGroupUsersExit();
}

void TfrmOptions::lbGroupsExit() {
    if (SelectedItem(*lbGroups) == nullptr) {
        btnGroupRemoveUser->setEnabled(false);
        btnGroupAddUser->setEnabled(false);
    }
}

void TfrmOptions::btnGroupRemoveUserClick() {
    const QListWidgetItem* user = SelectedItem(*lbAllUsers);
    if (user == nullptr || FindName(*lbGroupUsers, user->text()) != nullptr) {
        return;
    }
    AddName(*lbGroupUsers, user->text());
    // The group's list follows at once, so no later focus change can lose the edit.
    lbGroupUsersExit();
}

void TfrmOptions::btnGroupAddUserClick() {
    const int index = lbGroupUsers->currentRow();
    QListWidgetItem* member = SelectedItem(*lbGroupUsers);
    if (member == nullptr) {
        return;
    }
    delete member;
    SelectRow(*lbGroupUsers, index - 1);
    if (lbGroupUsers->currentRow() < 0) {
        SelectRow(*lbGroupUsers, 0);
    }
    lbGroupUsersExit();
}

void TfrmOptions::btnGroupRemoveUserExit() {
    lbGroupUsersExit();
}

void TfrmOptions::lbGroupUsersExit() {
    QListWidgetItem* group = SelectedItem(*lbGroups);
    if (group == nullptr) {
        return;
    }
    QStringList members;
    for (int i = 0; i < lbGroupUsers->count(); ++i) {
        members << lbGroupUsers->item(i)->text();
    }
    group->setData(kMembersRole, members);
}

void TfrmOptions::SelectUserClick(QObject* sender) {
    TfrmObjectSelect picker(this);
    picker.setWindowTitle(QStringLiteral("Select a User"));
    for (int row = 0; row < lvUsers->rowCount(); ++row) {
        picker.lbObjects->addItem(Q(RowKey(*lvUsers, row)));
    }
    if (picker.exec() != QDialog::Accepted) {
        return;
    }
    const QListWidgetItem* chosen = SelectedItem(*picker.lbObjects);
    if (chosen == nullptr) {
        return;
    }
    if (sender == sbtnFTPUsers) {
        edtFTPUserName->setText(chosen->text());
    } else if (sender == sbtnRealmUser) {
        edtRealmUser->setText(chosen->text());
    } else if (sender == sbtnRemoteUser) {
        edtRemoteUser->setText(chosen->text());
    }
}

void TfrmOptions::SelectGroupClick(QObject* sender) {
    TfrmObjectSelect picker(this);
    picker.setWindowTitle(QStringLiteral("Select a Group"));
    for (int i = 0; i < lbGroups->count(); ++i) {
        picker.lbObjects->addItem(lbGroups->item(i)->text());
    }
    if (picker.exec() != QDialog::Accepted) {
        return;
    }
    const QListWidgetItem* chosen = SelectedItem(*picker.lbObjects);
    if (chosen == nullptr) {
        return;
    }
    if (sender == sbtnRealmGroup) {
        edtRealmUser->setText(chosen->text());
    } else if (sender == sbtnRemoteGroup) {
        edtRemoteUser->setText(chosen->text());
    }
}

bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (std::ranges::find(FURLFields, watched) != FURLFields.end()) {
            ChangeToUnixSlashes(watched);
        } else if (std::ranges::find(FFolderFields, watched) != FFolderFields.end()) {
            ChangeToDOSSlashes(watched);
        } else if (watched == eDocRoot) {
            eDocRootExit();
        } else if (watched == lbGroups) {
            lbGroupsExit();
        } else if (watched == lbGroupUsers) {
            lbGroupUsersExit();
        } else if (watched == btnGroupRemoveUser || watched == btnGroupAddUser) {
            btnGroupRemoveUserExit();
        }
    } else if (event->type() == QEvent::FocusIn && watched == lbGroups) {
        lbGroupsEnter();
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace Corvantis
