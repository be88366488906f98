/*
 * Carries out the program's update check. TWebFileInfo reads the configured tags from the product
 * page at its home URL and compares the offered version with the current one. Once the user
 * agrees, it downloads the update to a chosen path and checks it against an Ed25519 signature
 * fetched from the download address plus ".sig", and only a verified file may be started. Every
 * fetch goes through Get, which runs a modal window's loop until the reply ends and turns aborts
 * and HTTP failures into FLastError. FActive marks the page as read; SetHomeURL and
 * SetActive(false) clear it so the next call fetches again.
 */
#include "update/UpdateCheck.h"

#include "core/Globals.h"
#include "core/Version.h"
#include "platform/StringList.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ShellOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace Corvantis {

namespace {

// The signature fetch is aborted once the announced or received size passes this.
constexpr std::int64_t kMaxSignatureBytes = 4096;
// Get checks only limits of 0 or more, so -1 lets a download grow without bound.
constexpr std::int64_t kNoLimit = -1;

const char* const kCurrentVersion = CORVANTIS_VERSION_NUMBER;
const char* const kUserAgent = "Mozilla/3.0 (compatible)";
const char* const kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
const char* const kAborted = "Connection aborted on request";
const char* const kTimedOut = "Connection timed out";

std::string AvailableText(const std::string& current, const std::string& product) {
    return "Current version is " + current + ".\r\nVersion " + product + " is available.\r\n";
}

std::string ApplicationTitle() {
    return QCoreApplication::applicationName().toStdString();
}

// The comparison ignores case. substr clamps its length, so a shorter text simply fails to match.
bool IsWebAddress(std::string_view address) {
    return SameText(address.substr(0, 7), "http://") || SameText(address.substr(0, 8), "https://");
}

std::optional<TSaveChoice> AskWhereToSave(QWidget* owner, const std::string& proposedName) {
    QStringList filters;
    for (const std::string_view filter : kUpdateSaveFilters) {
        filters << QString::fromLatin1(filter.data(), static_cast<qsizetype>(filter.size()));
    }
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.front());
    dialog.selectFile(QString::fromStdString(proposedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // The filter index counts from 1. An unmatched filter gives indexOf -1, so the index becomes
    // 0.
    return TSaveChoice{dialog.selectedFiles().front().toStdString(),
                       static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

} // namespace

TWebFileInfo::TWebFileInfo(QWidget* owner) : FOwner(owner) {
    SaveDialog = [this](const std::string& proposedName) { return AskWhereToSave(FOwner, proposedName); };
    // The message loop ends at once: quit() would first ask every window to close, and the main
    // window asks its shut-down question while the HTTP server runs.
    OnTerminate = [] { QCoreApplication::exit(0); };
}

TWebFileInfo::~TWebFileInfo() = default;

// Only switching off has an effect. FActive becomes true only through a successful RetrieveInfo.
void TWebFileInfo::SetActive(bool value) {
    if (!value) {
        FActive = false;
    }
}

// An address that is not http or https is ignored and the old one kept. A new one marks the page
// as unread.
void TWebFileInfo::SetHomeURL(const std::string& value) {
    if (IsWebAddress(value)) {
        FActive = false;
        FHomeURL = value;
    }
}

void TWebFileInfo::SetOptions(TWfiOptions value) {
    // wfioDisplayUI is always added, whatever the caller passes.
    FOptions = value.With(TWfiOption::wfioDisplayUI);
}

// While UIOwnerFont holds, the owner's current font is copied on each call. SetUIFont ends that.
QFont TWebFileInfo::GetUIFont() {
    if (UIOwnerFont && FOwner != nullptr) {
        FUIFont = FOwner->font();
    }
    return FUIFont;
}

void TWebFileInfo::SetUIFont(const QFont& font) {
    FUIFont = font;
    UIOwnerFont = false;
}

// The manager is created once and kept. The proxy is set again on every call, so a changed
// ProxyHost or ProxyPort applies to the next request.
QNetworkAccessManager& TWebFileInfo::Client() {
    if (!FClient) {
        FClient = std::make_unique<QNetworkAccessManager>();
    }
    // Only the proxy of the settings is used, never one of the environment.
    FClient->setProxy(ProxyHost.empty()
                          ? QNetworkProxy(QNetworkProxy::NoProxy)
                          : QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(ProxyHost),
                                          static_cast<quint16>(ProxyPort)));
    return *FClient;
}

// Fetches url, passes each block to sink and returns the HTTP status, or 0 when nothing was
// requested. FLastError holds the reason for a failure. A limit of 0 or more aborts once the
// announced or received size exceeds it, and a finite deadline bounds the whole fetch. The reply's
// signals are handled while window.exec runs the event loop, and window.Finish ends that loop.
int TWebFileInfo::Get(const std::string& url, std::int64_t limit, const TSink& sink, TRequestWindow& window,
                      bool progress, QDeadlineTimer deadline) {
    FLastError.clear();
    // Addresses come from the page as well; only the web is asked, never a local file.
    if (!IsWebAddress(url)) {
        FLastError = "Not a web address: " + url;
        return 0;
    }
    if (deadline.hasExpired()) {
        FLastError = kTimedOut;
        return 0;
    }
    QNetworkRequest request{QUrl(QString::fromStdString(url))};
    // Redirects are followed except from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(TransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    request.setRawHeader("Accept", kAccept);
    QNetworkReply* reply = Client().get(request);
    // FReply and FAbort are members so that the progress window's Cancel can abort this reply.
    FReply = reply;
    FAbort = TAbort::None;
    std::int64_t received = 0;

    // A missing Content-Length counts as 0, which never exceeds a limit.
    const auto announced = [reply]() -> std::int64_t {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? length.toLongLong() : 0;
    };
    // Only the first reason is kept and abort is called once. The aborted reply still emits
    // finished, which ends the window.
    const auto abortWith = [this, reply](TAbort reason) {
        if (FAbort == TAbort::None) {
            FAbort = reason;
            reply->abort();
        }
    };
    // Blocks that arrive after an abort are dropped. The size is checked before the sink is
    // called: with a limit of 4096, the block that brings the total to 4097 is never written.
    const auto take = [&](const QByteArray& block) {
        if (block.isEmpty() || FAbort != TAbort::None) {
            return;
        }
        received += block.size();
        if (limit >= 0 && received > limit) {
            abortWith(TAbort::TooLarge);
        } else if (!sink(block)) {
            abortWith(TAbort::WriteFailed);
        } else if (progress) {
            DoDownloadProgress(received, announced());
        }
    };
    // The announced length is checked as soon as the headers arrive, so an oversized reply is
    // refused before its body comes.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &window, [&] {
        if (limit >= 0 && announced() > limit) {
            abortWith(TAbort::TooLarge);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &window, [&] { take(reply->readAll()); });
    QObject::connect(reply, &QNetworkReply::finished, &window, [&] {
        // Only a user's cancel rejects the window. Every other ending, failures included, is
        // judged by the checks that follow.
        window.Finish(FAbort == TAbort::Cancelled ? QDialog::Rejected : QDialog::Accepted);
    });
    // The silence limit alone lets a server that trickles a byte now and then keep the wait
    // window up for ever; the progress window has its Cancel instead.
    QTimer overall;
    if (!deadline.isForever()) {
        overall.setSingleShot(true);
        QObject::connect(&overall, &QTimer::timeout, &window, [&] { abortWith(TAbort::TimedOut); });
        overall.start(std::chrono::milliseconds(deadline.remainingTime()));
    }
    // The loop is skipped for a reply that has already finished, because its finished signal would
    // not come to end the window.
    if (!reply->isFinished()) {
        window.exec();
    }
    // Data still buffered when the loop ends is taken here. take drops it after an abort.
    if (reply->isOpen()) {
        take(reply->readAll());
    }

    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const std::string reason =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    const QNetworkReply::NetworkError error = reply->error();
    switch (FAbort) {
    case TAbort::Cancelled:
        // A cancelled fetch returns 404 whatever the server answered.
        status = 404;
        FLastError = kAborted;
        break;
    case TAbort::TooLarge:
        // For example, "The reply is larger than 4,096 bytes" for a signature.
        FLastError = "The reply is larger than " + FormatThousands(limit) + " bytes";
        break;
    case TAbort::WriteFailed:
        FLastError = "The received data could not be written";
        break;
    case TAbort::TimedOut:
        FLastError = kTimedOut;
        break;
    case TAbort::None:
        // Only the transfer timeout ends a request that the program did not abort itself.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
            FLastError = kTimedOut;
        } else if (error == QNetworkReply::TooManyRedirectsError) {
            // The status is that of the last redirect, not a reply of the page.
            status = 0;
            FLastError = "Too many redirects";
        } else if (status > 200) {
            FLastError = reason.empty() ? "HTTP status " + std::to_string(status) : reason;
        } else if (error != QNetworkReply::NoError) {
            FLastError = reply->errorString().toStdString();
        }
        break;
    }
    // The lambdas hold references to this call's locals, so their connections are cut before
    // returning. The event loop deletes the reply later.
    QObject::disconnect(reply, nullptr, &window, nullptr);
    reply->deleteLater();
    FReply = nullptr;
    return status;
}

// Returns at once while FActive holds. Otherwise it follows the page's own redirect tag at most
// kMaxRedirects times, with one wait window and one CheckTimeoutMs deadline for all fetches. The
// page values are reset after each fetch, so a failed fetch leaves none behind.
bool TWebFileInfo::RetrieveInfo() {
    if (FActive) {
        return true;
    }
    if (FHomeURL.empty()) {
        TMessageBox::Inform(FOwner, "Missing Home URL",
                            "Can not retrieve version information\r\nbecause no home url was provided.",
                            TMessageIcon::Warning);
        return false;
    }
    if (InfoTags.AllEmpty()) {
        TMessageBox::Inform(
            FOwner, "Missing Tag Information",
            "Can not retrieve version information\r\nbecause no tag information was provided.",
            TMessageIcon::Warning);
        return false;
    }
    // One wait window and one deadline for the page and every page its redirects lead to.
    TWebWaitForm wait("Checking For Update...", FUIFont);
    FWaitForm = &wait;
    const QDeadlineTimer deadline(CheckTimeoutMs);
    std::string url = FHomeURL;
    bool result = false;
    for (int redirects = 0;; ++redirects) {
        QByteArray page;
        const int status = Get(
            url, kMaxPageBytes,
            [&page](const QByteArray& block) {
                page += block;
                return true;
            },
            wait, false, deadline);
        if (status > 200) {
            TMessageBox::Inform(FOwner, ApplicationTitle(), std::to_string(status));
        }
        FPage = {};
        FProductDate = 0;
        FUpdateFileName.clear();
        // Success is judged by FLastError alone, not by the status.
        result = FLastError.empty();
        if (!result) {
            break;
        }
        FPage = ParseInfoPageText(std::string_view(page.constData(), static_cast<std::size_t>(page.size())),
                                  InfoTags);
        FUpdateFileName = UpdateFileNameOf(FPage.DownloadURL);
        if (!FPage.ProductDateStr.empty()) {
            FProductDate = ParseProductDate(FPage.ProductDateStr, DateFormat);
        }
        if (FPage.RedirectURL.empty()) {
            break;
        }
        // A page that leads back to itself, directly or through others, ends here.
        if (redirects == kMaxRedirects) {
            // The last page's values stay in FPage, but its redirect is cleared and the check
            // fails.
            FLastError = "Too many redirects";
            FPage.RedirectURL.clear();
            result = false;
            break;
        }
        url = FPage.RedirectURL;
    }
    FWaitForm = nullptr;
    // A failure leaves FActive false, so the next call fetches the page again.
    FActive = result;
    return result;
}

bool TWebFileInfo::IsNewerVersion() const {
    return Corvantis::IsNewerVersion(CurrentVersion, FPage.ProductVersion, VersionFormat);
}

// Reads the page, stops when there is no newer version, may show the read-me, then asks, lets the
// user choose a file, downloads and verifies it, and calls StartUpdate. Each false return has
// already informed the user, except a declined question or a cancelled save dialog.
bool TWebFileInfo::CheckForUpdate() {
    // Each check reports its own failure, never one of an earlier check.
    FLastError.clear();
    if (!RetrieveInfo()) {
        TMessageBox::Inform(
            FOwner, "Connection Error",
            "Could not retrieve version information from the Internet.\r\n" +
                (FLastError.empty() ? std::string("Error unknown.") : "Error: \"" + FLastError + ".\""),
            TMessageIcon::Warning);
        return false;
    }
    if (!IsNewerVersion()) {
        TMessageBox::Inform(FOwner, "No Update Found", "There is no update available.",
                            TMessageIcon::Information);
        return false;
    }
    // The read-me's result is ignored, so the check goes on either way.
    if (FOptions.Has(TWfiOption::wfioDisplayReadMe)) {
        ShowReadMe(true);
    }
    if (FPage.DownloadURL.empty()) {
        TMessageBox::Inform(FOwner, "Update Available",
                            AvailableText(CurrentVersion, FPage.ProductVersion) +
                                "The product page gives no download address.",
                            TMessageIcon::Warning);
        return false;
    }
    if (!TMessageBox::Ask(FOwner, "Update Available",
                          AvailableText(CurrentVersion, FPage.ProductVersion) + "Download the update?")) {
        return false;
    }
    const std::optional<TSaveChoice> choice = SaveDialog(FUpdateFileName);
    if (!choice || choice->FileName.empty()) {
        return false;
    }
    // A name without an extension gets the chosen filter's: "update" with filter 2 becomes
    // "update.ZIP".
    if (!DownloadUpdate(WithDefaultExtension(choice->FileName, choice->FilterIndex))) {
        TMessageBox::Inform(
            FOwner, "Download Error",
            "Error occurred while downloading update.\r\n" +
                (FLastError.empty() ? std::string("Error unknown.") : "Error: \"" + FLastError + ".\""),
            TMessageIcon::Warning);
        return false;
    }
    // True means the file was saved. StartUpdate still refuses to start an unverified file.
    StartUpdate();
    return true;
}

void TWebFileInfo::StartUpdate() {
    if (FSignatureCheck != TSignatureCheck::Verified) {
        // Downloaded code is never run unchecked: the file stays where the user saved it, and
        // the folder is shown so that the user can deal with it.
        TMessageBox::Inform(
            FOwner, "Update Not Verified",
            "The update was saved as " + FUpdateFilePath + " but is not started.\r\n" +
                SignatureCheckReason(FSignatureCheck, FPage.DownloadURL + ".sig", FSignatureError),
            TMessageIcon::Warning);
        (void)ShellOpen(QFileInfo(QString::fromStdString(FUpdateFilePath)).absolutePath().toStdString());
        return;
    }
    // Without wfioRunUpdate a verified file is only saved.
    if (!FOptions.Has(TWfiOption::wfioRunUpdate)) {
        return;
    }
    const std::string question =
        FOptions.Has(TWfiOption::wfioExitDuringUpdate)
            ? "Do you want to install the update now?\r\nThis will close " + ApplicationTitle() + "."
            : std::string("Do you want to install the update now?");
    if (!TMessageBox::Ask(FOwner, "Install Update", question)) {
        return;
    }
    // The page's run parameters are not passed on: the opener takes the file alone.
    if (ShellOpen(FUpdateFilePath) != TShellResult::Ok) {
        TMessageBox::Inform(FOwner, "Error", "Can not start program.", TMessageIcon::Warning);
        return;
    }
    // The program ends only after the file was started, and only with wfioExitDuringUpdate.
    if (FOptions.Has(TWfiOption::wfioExitDuringUpdate) && OnTerminate) {
        OnTerminate();
    }
}

bool TWebFileInfo::DownloadUpdate(const std::string& target) {
    // The page is read first if needed, so this can be called on its own.
    if (!FActive && !RetrieveInfo()) {
        return false;
    }
    // A target ending in "/" is a folder, and the page's file name is added: "/tmp/" with
    // ".../update.exe" gives "/tmp/update.exe".
    FUpdateFilePath = !target.empty() && target.back() == '/' ? target + FUpdateFileName : target;
    // Both are reset first so that a failed download keeps no verdict from an earlier one.
    FSignatureCheck = TSignatureCheck::NoKey;
    FSignatureError.clear();
    const std::unique_ptr<QTemporaryFile> file =
        DownloadToTemporary(FPage.DownloadURL, FUpdateFilePath, "Downloading Update");
    if (!file) {
        return false;
    }
    FSignatureCheck = VerifyDownload(*file);
    // The file is kept even when unverified. Only a verified update is made executable.
    return Commit(*file, FUpdateFilePath, FSignatureCheck == TSignatureCheck::Verified);
}

bool TWebFileInfo::DownloadFile(const std::string& url, const std::string& fileName,
                                const std::string& caption) {
    const std::unique_ptr<QTemporaryFile> file = DownloadToTemporary(url, fileName, caption);
    // Files fetched this way, such as the read-me, are never made executable.
    return file && Commit(*file, fileName, false);
}

std::unique_ptr<QTemporaryFile> TWebFileInfo::DownloadToTemporary(const std::string& url,
                                                                  const std::string& fileName,
                                                                  const std::string& caption) {
    FLastError.clear();
    const QFileInfo target(QString::fromStdString(fileName));
    // The data goes to a hidden file beside the target, which appears only once it is complete;
    // a cancelled or failed download leaves nothing behind.
    auto file = std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") +
                                                 target.fileName() + QStringLiteral(".XXXXXX.part"));
    // Fails for an empty name, for a folder, or when the temporary file cannot be opened in the
    // target's folder.
    if (target.fileName().isEmpty() || target.isDir() || !file->open()) {
        FLastError = "Cannot create file " + fileName;
        return nullptr;
    }
    TWebDlProgress progress(FUIFont);
    progress.lblDownloading->setText(QString::fromStdString(caption));
    progress.OnCancel = [this] {
        if (FReply && FAbort == TAbort::None) {
            FAbort = TAbort::Cancelled;
            FReply->abort();
        }
    };
    FProgressForm = &progress;
    Get(
        url, kNoLimit, [&file](const QByteArray& block) { return file->write(block) == block.size(); },
        progress, true, QDeadlineTimer(QDeadlineTimer::Forever));
    FProgressForm = nullptr;
    // Written data may still sit in a buffer, so the flush is checked as well.
    if (FLastError.empty() && !file->flush()) {
        FLastError = "The received data could not be written";
    }
    if (!FLastError.empty()) {
        // Dropping the QTemporaryFile removes the partial file, since auto-removal is still on.
        return nullptr;
    }
    return file;
}

bool TWebFileInfo::Commit(QTemporaryFile& file, const std::string& fileName, bool executable) {
    file.close();
    std::error_code error;
    // The rename replaces an existing file at fileName. On failure the part file is still removed
    // with the QTemporaryFile.
    std::filesystem::rename(file.fileName().toStdString(), fileName, error);
    if (error) {
        FLastError = "Unable to write to " + fileName;
        return false;
    }
    // The data now lives under the target name, so auto-removal is turned off.
    file.setAutoRemove(false);
    // Only the owner gets access: read and write, plus execute for a verified update.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable) {
        permissions |= QFileDevice::ExeOwner;
    }
    QFile::setPermissions(QString::fromStdString(fileName), permissions);
    return true;
}

TSignatureCheck TWebFileInfo::VerifyDownload(QTemporaryFile& file) {
    // An empty key, or one of only spaces and tabs, gives NoKey before any fetch.
    if (UpdatePublicKey.find_first_not_of(" \t") == std::string::npos) {
        return TSignatureCheck::NoKey;
    }
    if (UpdatePublicKeyBytes(UpdatePublicKey).empty()) {
        return TSignatureCheck::BadKey;
    }
    QByteArray signature;
    TWebWaitForm wait("Verifying Update...", FUIFont);
    FWaitForm = &wait;
    const int status = Get(
        FPage.DownloadURL + ".sig", kMaxSignatureBytes,
        [&signature](const QByteArray& block) {
            signature += block;
            return true;
        },
        wait, false, QDeadlineTimer(SignatureTimeoutMs));
    FWaitForm = nullptr;
    FSignatureError = FLastError;
    // The signature fetch's error is kept in FSignatureError, which StartUpdate reports, and
    // cleared from FLastError so it does not fail the download.
    FLastError.clear();
    if (!FSignatureError.empty()) {
        // Only a server that says there is no such file says there is no signature; a fetch that
        // timed out or failed otherwise is told as such.
        return status == 404 || status == 410 ? TSignatureCheck::NoSignature
                                              : TSignatureCheck::SignatureNotFetched;
    }
    // Writing left the position at the end, so the whole file is read back from the start.
    file.seek(0);
    const QByteArray data = file.readAll();
    return CheckUpdateSignature(
        std::string_view(data.constData(), static_cast<std::size_t>(data.size())),
        std::string_view(signature.constData(), static_cast<std::size_t>(signature.size())), UpdatePublicKey);
}

void TWebFileInfo::DoDownloadProgress(std::int64_t received, std::int64_t total) {
    if (FProgressForm != nullptr) {
        FProgressForm->ShowProgress(received, total);
    }
    if (OnDownloadProgress) {
        OnDownloadProgress(*this, received, total);
    }
}

// An external read-me is downloaded to the temporary folder and opened by the system. If that
// fails, the text read-me is shown in a window. Returns true once there is a read-me and the user
// agreed, even when showing it failed.
bool TWebFileInfo::ShowReadMe(bool ask) {
    if (!FActive && !RetrieveInfo()) {
        return false;
    }
    if (FPage.ProductReadMe.empty() && FPage.ProductReadMeExt.empty()) {
        return false;
    }
    if (ask && !TMessageBox::Ask(FOwner, "Update Available",
                                 AvailableText(CurrentVersion, FPage.ProductVersion) +
                                     "Would you like to view the ReadMe file?")) {
        return false;
    }
    if (!FPage.ProductReadMeExt.empty()) {
        const std::string local =
            QDir::tempPath().toStdString() + "/" + UpdateFileNameOf(FPage.ProductReadMeExt);
        if (DownloadFile(FPage.ProductReadMeExt, local, "Downloading ReadMe") &&
            ShellOpen(local) == TShellResult::Ok) {
            return true;
        }
        TMessageBox::Inform(FOwner, "Error", "Can not start program.", TMessageIcon::Warning);
    }
    if (!FPage.ProductReadMe.empty()) {
        if (const std::unique_ptr<TWebReadMeForm> form = CreateReadMeForm()) {
            form->exec();
        }
    }
    return true;
}

// Fetches the text read-me under the page size limit and its own deadline, and decodes it as
// UTF-8. Returns null when the fetch failed.
std::unique_ptr<TWebReadMeForm> TWebFileInfo::CreateReadMeForm() {
    QByteArray text;
    TWebWaitForm wait("Retrieving ReadMe...", FUIFont);
    FWaitForm = &wait;
    Get(
        FPage.ProductReadMe, kMaxPageBytes,
        [&text](const QByteArray& block) {
            text += block;
            return true;
        },
        wait, false, QDeadlineTimer(CheckTimeoutMs));
    FWaitForm = nullptr;
    if (!FLastError.empty()) {
        return nullptr;
    }
    return std::make_unique<TWebReadMeForm>(QString::fromUtf8(text), FUIFont);
}

void SetUpMainWindowUpdateCheck(TWebFileInfo& check) {
    check.CurrentVersion = kCurrentVersion;
    check.InfoTags = ProductPageTags();
    check.SetOptions(
        {TWfiOption::wfioDisplayUI, TWfiOption::wfioRunUpdate, TWfiOption::wfioExitDuringUpdate});
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    check.SetUIFont(font);
}

// A HomeURL that is not a web address leaves the previous one in place. The proxy applies from the
// next request, and the key from the next verification.
void ApplyUpdateSettings(TWebFileInfo& check, const TSettings& settings) {
    check.SetHomeURL(settings.HomeURL);
    check.ProxyHost = settings.ProxyHost;
    check.ProxyPort = settings.ProxyPort;
    check.UpdatePublicKey = settings.UpdatePublicKey;
}

} // namespace Corvantis
