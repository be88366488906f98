#pragma once
/// `TWebFileInfo`: the update check of the control window. It fetches the product page with Qt
/// Network on the user-interface thread while a modal wait window keeps the program alive, reads
/// the page's tags, compares the versions, and on the user's word downloads the update with a
/// progress window into the chosen file, checks its signature and offers to start it.

#include "update/UpdateForms.h"
#include "update/UpdateSignature.h"
#include "update/WebFileInfo.h"

#include <QDeadlineTimer>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

class QByteArray;
class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QWidget;

namespace Corvantis {

struct TSettings;

enum class TWfiOption : unsigned {
    wfioAlwaysOverwrite = 1U << 0,
    wfioDisplayUI = 1U << 1,
    wfioDisplayReadMe = 1U << 2,
    wfioRunUpdate = 1U << 3,
    wfioExitDuringUpdate = 1U << 4,
};

/// A set of TWfiOption.
class TWfiOptions {
public:
    constexpr TWfiOptions(std::initializer_list<TWfiOption> options = {}) {
        for (const TWfiOption option : options) {
            FBits |= static_cast<unsigned>(option);
        }
    }
    [[nodiscard]] constexpr bool Has(TWfiOption option) const {
        return (FBits & static_cast<unsigned>(option)) != 0;
    }
    [[nodiscard]] constexpr TWfiOptions With(TWfiOption option) const {
        TWfiOptions result = *this;
        result.FBits |= static_cast<unsigned>(option);
        return result;
    }
    friend constexpr bool operator==(TWfiOptions, TWfiOptions) = default;

private:
    unsigned FBits = 0;
};

/// What the save dialog gave: the file name and the chosen filter (from 1).
struct TSaveChoice {
    std::string FileName;
    int FilterIndex = 1;
};

/// The most redirects one request follows, and the most redirect tags one check follows.
inline constexpr int kMaxRedirects = 5;
/// The largest product page or read-me text taken.
inline constexpr std::int64_t kMaxPageBytes = 1024 * 1024;

class TWebFileInfo : public QObject {
    Q_OBJECT
public:
    using TSaveDialog = std::function<std::optional<TSaveChoice>(const std::string& proposedName)>;
    using TDownloadProgressEvent =
        std::function<void(TWebFileInfo& sender, std::int64_t received, std::int64_t total)>;

    /// `owner` is the window the boxes and the font belong to (may be null).
    explicit TWebFileInfo(QWidget* owner = nullptr);
    ~TWebFileInfo() override;

    /// The whole dialogue; true when an update was downloaded.
    bool CheckForUpdate();

    [[nodiscard]] bool Active() const { return FActive; }
    /// Only False is stored: the next request fetches the page anew.
    void SetActive(bool value);
    [[nodiscard]] const std::string& HomeURL() const { return FHomeURL; }
    /// Takes an "http://" or "https://" address (scheme in any case); any other value is ignored.
    void SetHomeURL(const std::string& value);
    [[nodiscard]] TWfiOptions Options() const { return FOptions; }
    /// The options given, always with wfioDisplayUI.
    void SetOptions(TWfiOptions value);
    /// The font of the windows; the owner's when UIOwnerFont is set.
    [[nodiscard]] QFont GetUIFont();
    void SetUIFont(const QFont& font);

    std::string CurrentVersion;
    TWfiDateFormat DateFormat = TWfiDateFormat::wfidDFSDate;
    TWfiTags InfoTags;
    TWfiVersionFormat VersionFormat = TWfiVersionFormat::wfivBuildNumber;
    std::string ProxyHost; ///< empty: no proxy
    int ProxyPort = 80;
    bool UIOwnerFont = true;
    /// The key a download's signature must match: 64 hexadecimal digits; empty: none is started.
    std::string UpdatePublicKey;
    TDownloadProgressEvent OnDownloadProgress;
    /// Asks where to save the update; the file dialog unless a test sets its own.
    TSaveDialog SaveDialog;
    /// Ends the program once the update is started; unless set, the application's message loop
    /// ends at once, without asking any window to close.
    std::function<void()> OnTerminate;
    /// A request that receives nothing for this long ends as failed.
    int TransferTimeoutMs = 30000;
    /// The wait window offers no Cancel, so what it waits for has a deadline however slowly the
    /// data keep coming: the check of the product page, every page its redirect tags lead to and
    /// every redirect of theirs included, ends as failed this long after it began (and the fetch of
    /// a text read-me as long after it began).
    int CheckTimeoutMs = 60000;
    /// The fetch of a download's signature ends as failed this long after it began.
    int SignatureTimeoutMs = 30000;

    // What the page said (cleared at every fetch).
    [[nodiscard]] const TWfiPageValues& Page() const { return FPage; }
    [[nodiscard]] const std::string& DownloadURL() const { return FPage.DownloadURL; }
    [[nodiscard]] TDateTime ProductDate() const { return FProductDate; }
    [[nodiscard]] const std::string& LastError() const { return FLastError; }
    [[nodiscard]] const std::string& UpdateFileName() const { return FUpdateFileName; }
    [[nodiscard]] const std::string& UpdateFilePath() const { return FUpdateFilePath; }
    /// The outcome of the last download's signature check.
    [[nodiscard]] TSignatureCheck SignatureCheck() const { return FSignatureCheck; }
    [[nodiscard]] TWebWaitForm* WaitForm() const { return FWaitForm; }
    [[nodiscard]] TWebDlProgress* ProgressForm() const { return FProgressForm; }

    /// Fetches and reads the page (following its redirect tags); true when it was read.
    bool RetrieveInfo();
    [[nodiscard]] bool IsNewerVersion() const;
    /// Downloads the update to `target` (into that folder when it ends with "/") and checks it.
    bool DownloadUpdate(const std::string& target);
    /// One download into `fileName` with the progress window; the file appears only complete.
    bool DownloadFile(const std::string& url, const std::string& fileName, const std::string& caption);
    /// Offers the read-me (asking first when `ask`); true when one was shown.
    bool ShowReadMe(bool ask);

private:
    enum class TAbort { None, Cancelled, TooLarge, WriteFailed, TimedOut };
    using TSink = std::function<bool(const QByteArray& block)>;

    QNetworkAccessManager& Client();
    /// One GET while `window` runs modally, its body handed to `sink` block by block (at most
    /// `limit` bytes), the download's progress shown with `progress`; it ends as timed out at
    /// `deadline`. Returns the reply's final status (0 when none came); LastError is empty exactly
    /// on success.
    int Get(const std::string& url, std::int64_t limit, const TSink& sink, TRequestWindow& window,
            bool progress, QDeadlineTimer deadline);
    std::unique_ptr<QTemporaryFile> DownloadToTemporary(const std::string& url, const std::string& fileName,
                                                        const std::string& caption);
    bool Commit(QTemporaryFile& file, const std::string& fileName, bool executable);
    TSignatureCheck VerifyDownload(QTemporaryFile& file);
    std::unique_ptr<TWebReadMeForm> CreateReadMeForm();
    void DoDownloadProgress(std::int64_t received, std::int64_t total);
    void StartUpdate();

    QWidget* FOwner;
    bool FActive = false;
    std::string FHomeURL;
    TWfiOptions FOptions{TWfiOption::wfioDisplayUI, TWfiOption::wfioDisplayReadMe, TWfiOption::wfioRunUpdate,
                         TWfiOption::wfioExitDuringUpdate};
    QFont FUIFont;
    TWfiPageValues FPage;
    TDateTime FProductDate = 0;
    std::string FLastError;
    std::string FUpdateFileName;
    std::string FUpdateFilePath;
    TSignatureCheck FSignatureCheck = TSignatureCheck::NoKey;
    std::string FSignatureError; ///< why the signature could not be fetched
    TWebWaitForm* FWaitForm = nullptr;
    TWebDlProgress* FProgressForm = nullptr;
    std::unique_ptr<QNetworkAccessManager> FClient;
    QPointer<QNetworkReply> FReply;
    TAbort FAbort = TAbort::None;
};

/// Sets the control window's instance: the product's version (CORVANTIS_VERSION_NUMBER), the
/// product page's tag names, the options wfioDisplayUI, wfioRunUpdate and wfioExitDuringUpdate,
/// and its font.
void SetUpMainWindowUpdateCheck(TWebFileInfo& check);
/// Takes the home address, the proxy and the update public key from the settings.
void ApplyUpdateSettings(TWebFileInfo& check, const TSettings& settings);

} // namespace Corvantis
