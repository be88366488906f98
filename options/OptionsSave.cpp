#include "options/ListEditor.h"
#include "options/Options.h"
#include "options/OptionsLayout.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/UIPoster.h"

#include <QCoreApplication>
#include <QProgressDialog>
#include <QScreen>
#include <algorithm>
#include <initializer_list>
#include <optional>

namespace Corvantis {

namespace {

QString ProgressText(std::size_t done, std::size_t count) {
    return QStringLiteral("%1 of %2 passwords hashed.").arg(done).arg(count);
}

/// Places `window`, not yet shown, centred on `on` as it stands on the screen, frame included, and
/// within the screen. Qt's own placement of a dialog counts a guessed window frame, which puts it
/// 40 pixels too high and 10 too far left on a display that draws no frames (an X display without
/// a window manager).
void CentreOn(QWidget& window, const QWidget& on) {
    window.adjustSize();
    // Its own frame is not known before it is first shown; the dialog's stands for it.
    QRect placed(QPoint(), window.size() + (on.frameGeometry().size() - on.size()));
    placed.moveCenter(on.frameGeometry().center());
    if (const QScreen* screen = on.screen()) {
        const QRect area = screen->availableGeometry();
        placed.moveRight(std::min(placed.right(), area.right()));
        placed.moveBottom(std::min(placed.bottom(), area.bottom()));
        placed.moveLeft(std::max(placed.left(), area.left()));
        placed.moveTop(std::max(placed.top(), area.top()));
    }
    window.move(placed.topLeft());
}

/// A server of the program that listens on a port of the dialog's.
struct TPortUser {
    const char* Name;
    int Port;
};

} // namespace

void TfrmOptions::btnSaveClick() {
    if (FSaving) {
        return;
    }
    std::optional<std::string> warning = SharedPortWarning();
    if (!warning) {
        warning = RemoteUserWarning();
    }
    if (warning) {
        TMessageBox::Inform(this, QCoreApplication::applicationName().toStdString(), *warning,
                            TMessageIcon::Warning);
        return;
    }
    // What is saved is what the controls hold now; nothing done in the dialog later reaches it.
    FSavedValues = Values();
    FHashing = std::make_unique<TPasswordHashing>(FHash);
    FHashing->OnProgress = [this](std::size_t done) {
        if (FSaveProgress != nullptr) {
            FSaveProgress->setLabelText(ProgressText(done, FHashing->Count()));
            FSaveProgress->setValue(static_cast<int>(done));
        }
    };
    FHashing->OnFinished = [this](TPasswordHashing::TOutcome outcome) {
        PasswordsHashed(std::move(outcome));
    };
    if (!FHashing->Start(FSavedValues->UsersList, UIPoster())) {
        accept();
        return;
    }
    FSaving = true;
    for (QWidget* control : std::initializer_list<QWidget*>{tvPages, nbPages, btnSave}) {
        control->setEnabled(false);
    }
    const int count = static_cast<int>(FHashing->Count());
    FSaveProgress =
        new QProgressDialog(ProgressText(0, FHashing->Count()), QStringLiteral("&Cancel"), 0, count, this);
    FSaveProgress->setObjectName(QStringLiteral("SaveProgress"));
    FSaveProgress->setWindowTitle(QStringLiteral("Save Progress"));
    FSaveProgress->setWindowModality(Qt::WindowModal);
    FSaveProgress->setAutoClose(false);
    FSaveProgress->setAutoReset(false);
    FSaveProgress->setMinimumDuration(0);
    connect(FSaveProgress, &QProgressDialog::canceled, this, [this] { EndSaving(); });
    FSaveProgress->setValue(0);
    CentreOn(*FSaveProgress, *this);
    FSaveProgress->show();
}

void TfrmOptions::reject() {
    EndSaving();
    QDialog::reject();
}

void TfrmOptions::EndSaving() {
    if (!FSaving) {
        return;
    }
    FSaving = false;
    FHashing.reset();
    FSavedValues.reset();
    if (FSaveProgress != nullptr) {
        FSaveProgress->hide();
        FSaveProgress->deleteLater();
        FSaveProgress = nullptr;
    }
    for (QWidget* control : std::initializer_list<QWidget*>{tvPages, nbPages, btnSave}) {
        control->setEnabled(true);
    }
}

void TfrmOptions::PasswordsHashed(TPasswordHashing::TOutcome outcome) {
    std::optional<TSettings> values = std::move(FSavedValues);
    // Ended from within the hashing's own event, so the hashing object stays until the next Save.
    auto hashing = std::move(FHashing);
    EndSaving();
    FHashing = std::move(hashing);
    if (!outcome.Failed.empty()) {
        std::string text = "The password of the user " + outcome.Failed.front();
        if (outcome.Failed.size() > 1) {
            text += " and of " + std::to_string(outcome.Failed.size() - 1) + " other users";
        }
        TMessageBox::Inform(this, QCoreApplication::applicationName().toStdString(),
                            text + " cannot be hashed, so nothing was saved.", TMessageIcon::Critical);
        return;
    }
    values->UsersList = std::move(outcome.Users);
    FSavedValues = std::move(values);
    accept();
}

std::optional<std::string> TfrmOptions::SharedPortWarning() const {
    std::vector<TPortUser> servers = {{"HTTP server", seHTTPPort->value()},
                                      {"FTP server", seFTPPort->value()}};
    // The site listens only when it is enabled.
    if (cbEnableRemoteAdmin->isChecked()) {
        servers.push_back({"remote administration", seAdminPort->value()});
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        for (std::size_t j = i + 1; j < servers.size(); ++j) {
            if (servers[i].Port == servers[j].Port) {
                return "Warning:\r\n\r\nThe " + std::string(servers[i].Name) + " and the " + servers[j].Name +
                       " are both set to port " + std::to_string(servers[i].Port) +
                       "; each server needs a port of its own.";
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> TfrmOptions::RemoteUserWarning() const {
    // The site lets in only the user (or the members of the group) named here.
    if (cbEnableRemoteAdmin->isChecked() && edtRemoteUser->text().trimmed().isEmpty()) {
        return std::string("Warning:\r\n\r\nThe remote administration is enabled without a user name, so "
                           "nobody could log in to it; choose its user or group with the buttons beside "
                           "\"User Name:\".");
    }
    return std::nullopt;
}

} // namespace Corvantis
