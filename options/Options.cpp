/*
 * Connects the options dialog to the settings it edits. The constructor builds the widgets,
 * connects every handler and then fills the controls, in that order. FBindings pairs each simple
 * setting with its control. FormCreate writes through it into the controls, and Values reads back
 * through it onto a copy of the loaded snapshot, so whatever is not read back keeps its loaded
 * value. Each table-style list goes through its own TListEditor, filled by Fill and read by Lines.
 * The event filter tidies path fields when they lose focus and drives the group list's focus
 * handlers.
 */
#include "options/Options.h"

#include "core/Misc.h"
#include "options/OptionsLayout.h"

#include <QAbstractSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <algorithm>

namespace Corvantis {

namespace {

// The caption shared by every folder picker; only the title changes from one picker to the next.
constexpr const char* kFolderCaption = "Select a directory";

} // namespace

TfrmOptions::TfrmOptions(QWidget* owner, TSettingsSnapshot settings, std::vector<std::string> localAddresses,
                         THashFunction hash)
    : QDialog(owner), FSettings(std::move(settings)), FLocalAddresses(std::move(localAddresses)),
      FHash(std::move(hash)) {
    // A null snapshot becomes default settings, so FormCreate and Values can dereference FSettings
    // without a check.
    if (!FSettings) {
        FSettings = std::make_shared<const TSettings>();
    }
    // CreateControls must run first, since it makes the widget pointers used here. ConnectHandlers
    // must run before FormCreate, because it builds FBindings and the list editors that FormCreate
    // fills.
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::ConnectHandlers() {
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    // Only the new node matters; the page is looked up from its caption alone.
    connect(tvPages, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* node, QTreeWidgetItem* /*previous*/) { tvPagesChange(node); });
    // These two handlers keep the cache size at or below the maximum. When one handler's setValue
    // fires the other handler, the second finds nothing to change, so they do not loop.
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
    // The SSI editor is given no second field, so each of its entries comes from the one directory
    // field.
    FSSIEditor = std::make_unique<TListEditor>(lvSSI, edtSSIDir, nullptr, btnSSIDelete,
                                               TEditor{TAdd::Append, true, false, false, 0});
    FRealmsEditor = std::make_unique<TListEditor>(lvRealmSecurity, edtRealmUser, edtRealm, btnRealmDelete,
                                                  TEditor{TAdd::Append, true, true, true, 0});

    // Connects a button to a member handler through a pointer to member, so each wiring below
    // takes one line. The handler is captured by value, because the helper's parameter no longer
    // exists when the signal fires.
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

    // eventFilter looks up these two lists on focus out: URL fields get "/" separators and folder
    // fields get the local form, both ending in a separator.
    FURLFields = {eSecURL, edtHTTPAlias, eISAPIAlias, eCGIAlias, edtRealm};
    FFolderFields = {edtHTTPAliasDir, eISAPIDir, eCGIDir, edtSSIDir, edtFTPHomeDir};
    // The group widgets are watched for focus changes, which eventFilter forwards to the group
    // handlers.
    for (QObject* watched :
         std::initializer_list<QObject*>{lbGroups, lbGroupUsers, btnGroupRemoveUser, btnGroupAddUser}) {
        watched->installEventFilter(this);
    }
    for (QLineEdit* field : findChildren<QLineEdit*>()) {
        // findChildren also returns the line edit inside each spin box; those are skipped, so that
        // only real text fields are scrolled home on focus out.
        if (qobject_cast<QAbstractSpinBox*>(field->parentWidget()) == nullptr) {
            field->installEventFilter(this);
        }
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
    // The pressed button is passed in, so one handler serves all three user pickers.
    for (QToolButton* button : {sbtnFTPUsers, sbtnRealmUser, sbtnRemoteUser}) {
        connect(button, &QToolButton::clicked, this, [this, button] { SelectUserClick(button); });
    }
    for (QToolButton* button : {sbtnRealmGroup, sbtnRemoteGroup}) {
        connect(button, &QToolButton::clicked, this, [this, button] { SelectGroupClick(button); });
    }

    // Filled and read back in this order; the cache pool size comes before the maximum, so that
    // the coupling of the two already acts on the loaded values.
    using S = TSettings;
    // Each variant alternative pairs a member pointer with the only control type that fits it, so
    // a bool bound to a spin box would not compile. Priority, the address, the cache timeout and
    // the lists are handled outside this table.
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

// Writes the snapshot into the controls: first the bound settings, then the priority, the groups,
// the list editors, the users, the server address, and last the enabled state of the file fields.
void TfrmOptions::FormCreate() {
    const TSettings& settings = *FSettings;
    for (const auto& binding : FBindings) {
        // The generic lambda is instantiated once per variant alternative, and if constexpr picks
        // the setter that matches the control type.
        std::visit(
            [&settings](const auto& bound) {
                using TControl = std::remove_pointer_t<std::decay_t<decltype(bound.second)>>;
                if constexpr (std::is_same_v<TControl, QCheckBox>) {
                    bound.second->setChecked(settings.*bound.first);
                } else if constexpr (std::is_same_v<TControl, QSpinBox>) {
                    // Setting the spin boxes fires their coupling handlers. For example, with a
                    // stored cache of 50 and a maximum of 20 (within the boxes' ranges), setting
                    // the cache to 50 first raises the maximum to 50, and then setting the maximum
                    // to 20 lowers the cache to 20.
                    bound.second->setValue(settings.*bound.first);
                } else {
                    // Shown from its start, so that a long list shows its first words.
                    bound.second->setText(Q(settings.*bound.first));
                    bound.second->setCursorPosition(0);
                }
            },
            binding);
    }
    // The server name is only shown here; Values keeps it from the snapshot.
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
        // A group's members travel on its list item under kMembersRole, and GroupMembersOf reads
        // them back from there.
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
        // rowCount() - 1 is the row AppendRow just added. The password is stored as item data
        // rather than as cell text, so the drawn cell never holds it.
        lvUsers->item(lvUsers->rowCount() - 1, 1)
            ->setData(kPasswordRole, Q(settings.UsersList.ValueFromIndex(i)));
        // lbAllUsers is the pool of names that users can be added to groups from.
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
    // MatchFixedString compares without regard to case. An empty stored address finds nothing and
    // is not added, so the combo box ends with no current item and Values writes an empty string.
    int selected = cbServerAddress->findText(Q(settings.IPAddress), Qt::MatchFixedString);
    if (selected < 0 && !settings.IPAddress.empty()) {
        cbServerAddress->addItem(Q(settings.IPAddress));
        selected = cbServerAddress->count() - 1;
    }
    cbServerAddress->setCurrentIndex(selected);

    // toggled fires only when a box's state changes, so a box that stays unchecked would never
    // grey its field; these calls apply the state to all three boxes.
    cbLogToFileClick();
    cbReDir404Click();
    cbFTPLogToFileClick();
}

// checkedId gives -1 when no priority button is checked.
int TfrmOptions::PriorityIndex() const {
    return FPriorityItems->checkedId();
}

// Starts from a copy of the snapshot, so settings this dialog never reads back, such as the server
// name, pass through unchanged.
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
    // With no button checked, the stored priority is used, raised to 0 if it is negative; a stored
    // -2 gives 0.
    values.Priority = priority >= 0 ? priority : std::max(0, FSettings->Priority);
    // The combo box's text is taken as it stands, including an address that was added only because
    // it was stored.
    values.IPAddress = cbServerAddress->currentText().toStdString();
    values.SSIDirectoriesList = FSSIEditor->Lines();
    values.AddressSecurityList = FAddrSecEditor->Lines();
    values.MIMEList = FMimeEditor->Lines();
    values.FTPUsersList = FFTPUsersEditor->Lines();
    values.AliasList = FAliasEditor->Lines();
    values.RealmsList = FRealmsEditor->Lines();
    // The users are rebuilt in table order, each name paired with the password kept in the item
    // data of column 1.
    values.UsersList.Clear();
    for (int row = 0; row < lvUsers->rowCount(); ++row) {
        values.UsersList.AddPair(RowKey(*lvUsers, row),
                                 lvUsers->item(row, 1)->data(kPasswordRole).toString().toStdString());
    }
    // The groups are rebuilt in list order from the members each item carries.
    values.GroupsList.clear();
    for (int i = 0; i < lbGroups->count(); ++i) {
        values.GroupsList.push_back(
            {lbGroups->item(i)->text().toStdString(), GroupMembersOf(*lbGroups->item(i))});
    }
    return values;
}

TStringList TfrmOptions::GroupMembersOf(const QListWidgetItem& group) {
    TStringList members;
    // An item with no members data converts to an empty list, so such a group is saved with no
    // members.
    for (const auto& member : group.data(kMembersRole).toStringList()) {
        members.Add(member.toStdString());
    }
    return members;
}

// A null node means no item is current, and the page stays as it is.
void TfrmOptions::tvPagesChange(QTreeWidgetItem* node) {
    if (node == nullptr) {
        return;
    }
    const QString caption = node->text(0);
    for (std::size_t i = 0; i < FPageCaptions.size(); ++i) {
        // The index of the caption that matches, ignoring case, is used as the page index, so
        // FPageCaptions must stay in the same order as the pages of nbPages. A caption with no
        // match changes nothing.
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
    // The colours come from the application palette rather than the field's own, so a disabled
    // field shows the button colour and re-enabling it restores the normal base colour.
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
    // An empty text stays empty, so a cleared field does not become "/".
    if (converted.empty()) {
        return converted;
    }
    const char last = converted.back();
    const bool separator = last == '/' || last == '\\';
    // Only one trailing separator is added or removed: with finalSeparator false, "docs/" gives
    // "docs" and "docs//" gives "docs/"; with it true, "docs" gives "docs/".
    if (finalSeparator && !separator) {
        converted.push_back('/');
    } else if (!finalSeparator && separator) {
        converted.pop_back();
    }
    return converted;
}

void TfrmOptions::ChangeToUnixSlashes(QObject* sender) {
    // A sender that is not a line edit is ignored.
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
    // The document root is the one folder field that is kept without a final separator.
    SetText(*eDocRoot, ConvertSlashes(Text(*eDocRoot), true, false));
}

void TfrmOptions::PickFolder(QLineEdit& field, const char* title, bool finalSeparator) {
    dfsBrowseDir->SetCaption(QString::fromLatin1(kFolderCaption));
    dfsBrowseDir->SetTitle(QString::fromLatin1(title));
    // The picker opens at the field's current text. When Execute yields no choice, the field is
    // left untouched.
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
    // OpenDialog1 is shared by four pickers, so the suffix and filter are set again on every call.
    // An empty field does not set a directory, so the dialog opens wherever it was last left.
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
    // The chosen path is written as the dialog gives it, without any slash conversion.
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
    // An empty default suffix means no extension is added to a name typed without one.
    PickFile(*ePerlPath, "", "All Files (*)");
}

void TfrmOptions::sbRemoteUserDeleteClick() {
    edtRemoteUser->clear();
}

bool TfrmOptions::eventFilter(QObject* watched, QEvent* event) {
    // The document root is in neither field list, so it reaches its own branch. Both group buttons
    // share one exit handler.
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
        // A long text is shown from its start again once left for another field, not scrolled to
        // where the cursor stood.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus lost only to a popup or another window leaves the cursor where it was, so the user
        // comes back to the same spot. home(false) moves to the start without selecting anything.
        if (auto* field = qobject_cast<QLineEdit*>(watched);
            field != nullptr && reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            field->home(false);
        }
    } else if (event->type() == QEvent::FocusIn && watched == lbGroups) {
        lbGroupsEnter();
        // Reached by the keyboard, the list chooses a group, so that the arrow keys move from it.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // For example, tabbing into a list of three groups with none selected and currentRow -1
        // selects row 0.
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
            SelectedItem(*lbGroups) == nullptr && lbGroups->count() > 0) {
            lbGroups->setCurrentRow(std::max(lbGroups->currentRow(), 0));
        }
    }
    // The base filter is always called, so no focus event is consumed here and the widgets still
    // receive it.
    return QDialog::eventFilter(watched, event);
}

} // namespace Corvantis
