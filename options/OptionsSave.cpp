#include "core/Passwords.h"
#include "options/ListEditor.h"
#include "options/Options.h"
#include "options/OptionsLayout.h"
#include "platform/qt/MessageBox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <optional>

namespace Corvantis {

namespace {

/// How often the progress of the hashing is shown.
constexpr int kProgressTickMs = 50;
/// Hashing that is done sooner shows no progress window.
constexpr int kProgressShownAfterMs = 500;

/// A server of the program that listens on a port of the dialog's.
struct TPortUser {
    const char* Name;
    int Port;
};

} // namespace

void TfrmOptions::btnSaveClick() {
    std::optional<std::string> warning = SharedPortWarning();
    if (!warning) {
        warning = RemoteUserWarning();
    }
    if (warning) {
        TMessageBox::Inform(this, QCoreApplication::applicationName().toStdString(), *warning,
                            TMessageIcon::Warning);
        return;
    }
    if (!HashTypedPasswords()) {
        return;
    }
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

bool TfrmOptions::HashTypedPasswords() {
    std::vector<int> rows;
    std::vector<std::string> typed;
    for (int row = 0; row < lvUsers->rowCount(); ++row) {
        const std::string value = lvUsers->item(row, 1)->data(kPasswordRole).toString().toStdString();
        if (!value.empty() && !IsPasswordHash(value)) {
            rows.push_back(row);
            typed.push_back(value);
        }
    }
    if (typed.empty()) {
        return true;
    }
    const int count = static_cast<int>(typed.size());
    TPasswordHashing hashing(std::move(typed));

    // The event loop runs on while the hashes are made on threads of their own, so that the
    // windows stay painted; a long run shows its progress and can be cancelled.
    QProgressDialog progress(QString(), QStringLiteral("&Cancel"), 0, count, this);
    progress.setObjectName(QStringLiteral("SaveProgress"));
    progress.setWindowTitle(QStringLiteral("Save Progress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(kProgressShownAfterMs);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QEventLoop loop;
    QTimer tick;
    const auto show = [&] {
        const int done = static_cast<int>(hashing.Done());
        progress.setLabelText(QStringLiteral("%1 of %2 passwords hashed.").arg(done).arg(count));
        progress.setValue(done);
        if (hashing.Finished()) {
            loop.quit();
        }
    };
    connect(&tick, &QTimer::timeout, &loop, show);
    connect(&progress, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    show();
    tick.start(kProgressTickMs);
    if (!hashing.Finished()) {
        // Also ends when the program ends meanwhile.
        loop.exec();
    }
    tick.stop();
    if (!hashing.Finished()) {
        hashing.Cancel();
        return false;
    }
    const std::vector<std::string> hashes = hashing.TakeHashes();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A hash that could not be made leaves the password as typed, for the save to report.
        if (!hashes[i].empty()) {
            lvUsers->item(rows[i], 1)->setData(kPasswordRole, Q(hashes[i]));
        }
    }
    return true;
}

} // namespace Corvantis
