#pragma once
/// The configuration dialog "Preferences": a tree of categories and the pages it selects, with a
/// control for every setting and an editor for every settings list. It is filled from one
/// settings snapshot when it is made and changes no setting itself; Values() gives what its
/// controls hold, which the caller saves when the dialog ends with "Save".

#include "core/Globals.h"
#include "core/Passwords.h"
#include "options/BrowseDirectory.h"
#include "options/ListEditor.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Corvantis {

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    /// Makes the dialog and fills it (FormCreate) from `settings`; `localAddresses` are the
    /// machine's addresses that the server address list offers. The Save hashes typed passwords
    /// with `hash`.
    TfrmOptions(QWidget* owner, TSettingsSnapshot settings, std::vector<std::string> localAddresses,
                THashFunction hash = HashPassword);
    ~TfrmOptions() override;

    /// The settings as the controls hold them; what the dialog does not edit as it was loaded.
    [[nodiscard]] TSettings Values() const;
    /// Once the dialog has ended with "Save": the values its controls held at the Save, every
    /// password in its stored form; what the caller writes.
    [[nodiscard]] const std::optional<TSettings>& SavedValues() const { return FSavedValues; }
    /// True while a Save makes the hashes of typed passwords.
    [[nodiscard]] bool Saving() const { return FSaving; }

    /// The text with "\" turned into "/" (both flags give the one separator of local paths and
    /// URLs), then a final "/" ensured (`finalSeparator`) or one final "/" or "\" removed.
    [[nodiscard]] static std::string ConvertSlashes(std::string_view text, bool backslash,
                                                    bool finalSeparator);

    // The form and its pages.
    void FormCreate();
    /// "Save": refuses two servers on one port with a warning, reads the controls back and, when
    /// passwords stand as typed, has them hashed off this thread while a progress window shows at
    /// once and the dialog takes no input but its Cancel; then ends the dialog with OK. A refused,
    /// cancelled or failed save keeps the dialog open with its edits.
    void btnSaveClick();
    /// Cancel (also Esc and the window's close): ends a save under way, which writes nothing, then
    /// ends the dialog.
    void reject() override;
    void tvPagesChange(QTreeWidgetItem* node);
    void seMaxThreadsChange();
    void seThreadCacheSizeChange();
    void cbLogToFileClick();
    void cbReDir404Click();
    void cbFTPLogToFileClick();

    // The simple list editors.
    void lvAddrSecClick();
    void btnIPSecAddClick();
    void btnIPSecDeleteClick();
    void btnIPAddrSecClearClick();
    void lvMimeClick();
    void btnMIMEAddClick();
    void btnMIMEDeleteClick();
    void btnMIMEClearClick();
    void lvFTPUsersClick();
    void btnFTPAddClick();
    void btnFTPDeleteClick();
    void btnFTPClearClick();
    void lvHTTPAliasClick();
    void btnAliasAddClick();
    void btnAliasDeleteClick();
    void btnAliasClearClick();
    void lvSSIClick();
    void btnSSIAddClick();
    void btnSSIDeleteClick();
    void btnSSIClearClick();

    // Path fields and pickers.
    void ChangeToUnixSlashes(QObject* sender);
    void ChangeToDOSSlashes(QObject* sender);
    void eDocRootExit();
    void sbVirtualRootClick();
    void sbISAPIDirClick();
    void sbAliasDirClick();
    void sbSSIDirClick();
    void sbAnonymousHomeDirClick();
    void sbFTPUserDirClick();
    void sbCGIDirClick();
    void sbBrowseLogFileClick();
    void sbBrowseFTPLogClick();
    void sb404FileClick();
    void sbPerlPathClick();
    void sbRemoteUserDeleteClick();

    // Users, realms and groups.
    void lvUsersClick();
    /// Draws a row of lvUsers with its password masked: the password column always shows nine
    /// asterisks, and the password itself is never drawn.
    void lvUsersCustomDrawItem(QStyleOptionViewItem& option) const;
    void btnUserAddClick();
    void btnUserDeleteClick();
    void btnUserClearClick();
    void lvRealmSecurityClick();
    void btnRealmAddClick();
    void btnRealmDeleteClick();
    void btnRealmClearClick();
    void btnGroupAddClick();
    void btnGroupDeleteClick();
    void lbGroupsClick();
    void lbGroupsEnter();
    void lbGroupsExit();
    void btnGroupRemoveUserClick();
    void btnGroupAddUserClick();
    void btnGroupRemoveUserExit();
    void lbGroupUsersExit();
    void SelectUserClick(QObject* sender);
    void SelectGroupClick(QObject* sender);

    /// The members that a group entry of lbGroups carries.
    [[nodiscard]] static TStringList GroupMembersOf(const QListWidgetItem& group);

    QTreeWidget* tvPages;
    QStackedWidget* nbPages;
    QPushButton* btnSave;
    QPushButton* btnClose;
    QFileDialog* OpenDialog1;
    TdfsBrowseDirectoryDlg* dfsBrowseDir;

    // Server, Startup, Remote Admin.
    QComboBox* cbServerAddress;
    QLabel* lblServerName;
    QLabel* lblServerAddress;
    QCheckBox* cbEnableRemoteAdmin;
    QLineEdit* edtRemoteUser;
    QToolButton* sbtnRemoteUser;
    QToolButton* sbtnRemoteGroup;
    QToolButton* sbRemoteUserDelete;
    QSpinBox* seAdminPort;
    QCheckBox* cbStartMinimized;
    QCheckBox* cbAutoStartHTTP;
    QCheckBox* cbAutoStartFTP;
    // HTTP Server, Cache, Error Redirection, IP Security, ISAPI/CGI.
    QLineEdit* eDocRoot;
    QToolButton* sbVirtualRoot;
    QLineEdit* eDefaultDoc;
    QSpinBox* seThreadCacheSize;
    QSpinBox* seMaxThreads;
    QGroupBox* rgThreadPriority;
    QButtonGroup* FPriorityItems;
    QCheckBox* cbEnableCache;
    QSpinBox* seCacheMaxSize;
    QSpinBox* seCacheTimeout;
    QCheckBox* cbReDir404;
    QLineEdit* eRedir404;
    QToolButton* sb404File;
    QCheckBox* cbAddrSecUse;
    QLineEdit* eISAPIAlias;
    QLineEdit* eISAPIDir;
    QToolButton* sbISAPIDir;
    QLineEdit* eCGIAlias;
    QLineEdit* eCGIDir;
    QToolButton* sbCGIDir;
    QLineEdit* ePerlPath;
    QToolButton* sbPerlPath;
    // Logging, Network, Realm Security, SSI, Directory Browsing.
    QCheckBox* cbLogToWindow;
    QSpinBox* seLogUpdate;
    QSpinBox* seMaxLogLines;
    QCheckBox* cbLogToFile;
    QLineEdit* eLogName;
    QToolButton* sbBrowseLogFile;
    QSpinBox* seHTTPPort;
    QGroupBox* gbNetworkTimeouts;
    QSpinBox* SpinEdit1;
    QSpinBox* SpinEdit2;
    QSpinBox* SpinEdit3;
    QSpinBox* SpinEdit4;
    QCheckBox* cbUseRealmSecurity;
    QCheckBox* cbEnableSSI;
    QCheckBox* cbSSIsubfolders;
    QLineEdit* eSSIExtentions;
    QCheckBox* cbBrowseDirs;
    QCheckBox* cbTableLayout;
    // FTP Server, FTP Logging.
    QSpinBox* seFTPPort;
    QCheckBox* cbFTPAllowAnonymous;
    QLineEdit* edtAnonymousHomeDir;
    QToolButton* sbAnonymousHomeDir;
    QCheckBox* cbFTPLogToWindow;
    QSpinBox* seFTPRefeshWindow;
    QSpinBox* seFTPMaxLogLines;
    QCheckBox* cbFTPLogToFile;
    QLineEdit* eFTPLogName;
    QToolButton* sbBrowseFTPLog;

    // The list editors.
    QTableWidget* lvAddrSec;
    QLineEdit* eSecURL;
    QLineEdit* eSecAddr;
    QPushButton* btnIPSecAdd;
    QPushButton* btnIPSecDelete;
    QPushButton* btnIPAddrSecClear;
    QTableWidget* lvMime;
    QLineEdit* eMIMEExt;
    QLineEdit* eMIMEType;
    QPushButton* btnMIMEAdd;
    QPushButton* btnMIMEDelete;
    QPushButton* btnMIMEClear;
    QTableWidget* lvFTPUsers;
    QLineEdit* edtFTPUserName;
    QToolButton* sbtnFTPUsers;
    QLineEdit* edtFTPHomeDir;
    QToolButton* sbFTPUserDir;
    QPushButton* btnFTPAdd;
    QPushButton* btnFTPDelete;
    QPushButton* btnFTPClear;
    QTableWidget* lvHTTPAlias;
    QLineEdit* edtHTTPAlias;
    QLineEdit* edtHTTPAliasDir;
    QToolButton* sbAliasDir;
    QPushButton* btnAliasAdd;
    QPushButton* btnAliasDelete;
    QPushButton* btnAliasClear;
    QTableWidget* lvSSI;
    QLineEdit* edtSSIDir;
    QToolButton* sbSSIDir;
    QPushButton* btnSSIAdd;
    QPushButton* btnSSIDelete;
    QPushButton* btnSSIClear;
    // Users, Realm Security, Groups.
    QTableWidget* lvUsers;
    QLineEdit* edtUsername;
    QLineEdit* edtUserPassword;
    QPushButton* btnUserAdd;
    QPushButton* btnUserDelete;
    QPushButton* btnUserClear;
    QTableWidget* lvRealmSecurity;
    QLineEdit* edtRealmUser;
    QLineEdit* edtRealm;
    QToolButton* sbtnRealmUser;
    QToolButton* sbtnRealmGroup;
    QPushButton* btnRealmAdd;
    QPushButton* btnRealmDelete;
    QPushButton* btnRealmClear;
    QListWidget* lbGroups;
    QListWidget* lbGroupUsers;
    QListWidget* lbAllUsers;
    QPushButton* btnGroupAdd;
    QPushButton* btnGroupDelete;
    QPushButton* btnGroupRemoveUser;
    QPushButton* btnGroupAddUser;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using TBinding =
        std::variant<std::pair<bool TSettings::*, QCheckBox*>, std::pair<int TSettings::*, QSpinBox*>,
                     std::pair<std::string TSettings::*, QLineEdit*>>;

    void CreateControls();
    void CreateServerPages();
    void CreateHTTPPages();
    void CreateHTTPListPages();
    void CreateFTPPages();
    /// A control of a page made by a shared builder: the member that keeps it, and its name.
    template <typename T> struct TNamedControl {
        T*& Control;
        const char* Name;
    };
    /// The controls of a logging page, in the order they stand on it.
    struct TLogPageControls {
        TNamedControl<QCheckBox> LogToWindow;
        TNamedControl<QSpinBox> RefreshInterval;
        TNamedControl<QSpinBox> MaxLines;
        TNamedControl<QCheckBox> LogToFile;
        TNamedControl<QLineEdit> FileName;
        TNamedControl<QToolButton> Picker;
    };
    /// A logging page: "Logging" of the HTTP server and "FTP Logging" are made alike.
    void CreateLogPage(const char* caption, const char* subHeading, const TLogPageControls& controls);
    void ConnectHandlers();
    /// Every field of the pages on one line, with the name its warning gives.
    void KeepFieldsOnOneLine();
    QWidget* NewPage(const char* caption, const char* heading, const char* subHeading);
    /// The file field's enabled state and colour from its check box.
    static void ToggleFileField(const QCheckBox& box, QLineEdit& field, QToolButton& picker);
    void PickFolder(QLineEdit& field, const char* title, bool finalSeparator);
    void PickFile(QLineEdit& field, const char* defaultExtension, const char* filter);
    [[nodiscard]] int PriorityIndex() const;
    /// The warning when two servers of the program are set to one port, else none.
    [[nodiscard]] std::optional<std::string> SharedPortWarning() const;
    /// The warning that keeps a save from enabling the remote administration for nobody.
    [[nodiscard]] std::optional<std::string> RemoteUserWarning() const;
    /// The end of the hashing of a Save: the dialog ends with the values, or reports the
    /// passwords whose hash failed and stays open.
    void PasswordsHashed(TPasswordHashing::TOutcome outcome);
    /// Ends the hashing of a Save under way, if any; the dialog takes input again.
    void EndSaving();

    TSettingsSnapshot FSettings;
    std::vector<std::string> FLocalAddresses;
    std::vector<TBinding> FBindings;
    std::vector<QString> FPageCaptions;
    std::vector<QObject*> FURLFields;    ///< take the URL form when left
    std::vector<QObject*> FFolderFields; ///< take the folder form when left
    std::unique_ptr<TListEditor> FAddrSecEditor;
    std::unique_ptr<TListEditor> FMimeEditor;
    std::unique_ptr<TListEditor> FFTPUsersEditor;
    std::unique_ptr<TListEditor> FAliasEditor;
    std::unique_ptr<TListEditor> FSSIEditor;
    std::unique_ptr<TListEditor> FRealmsEditor;
    const THashFunction FHash;
    /// The values read back at the Save under way, then those the Save ended with.
    std::optional<TSettings> FSavedValues;
    /// The hashing of the last Save; kept past its end, since it ends from within its own event.
    std::unique_ptr<TPasswordHashing> FHashing;
    bool FSaving = false;
    QProgressDialog* FSaveProgress = nullptr;
};

} // namespace Corvantis
