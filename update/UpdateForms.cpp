/*
 * Builds the update check's windows: a wait window, a download progress window with Cancel, and a
 * read-me viewer, each fixed in size and centred on the primary screen. TRequestWindow is a modal
 * dialog that ignores Escape and the close box; only its Finish call ends it. The progress window
 * reports a Cancel through OnCancel and then stops taking progress updates.
 */
#include "update/UpdateForms.h"

#include "platform/qt/QtOwned.h"
#include "update/WebFileInfo.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace Corvantis {

namespace {

constexpr int kWaitWidth = 240;
constexpr int kWaitHeight = 100;
constexpr int kProgressWidth = 272;
constexpr int kProgressHeight = 123;

// Centres by the window's current size, so each constructor sets its size before calling this;
// with no primary screen the window stays where it is.
void CentreOnScreen(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
}

QLabel* CentredLabel(QWidget* parent, const char* name, QRect geometry, const QFont& font) {
    auto* label = Named(QtOwned<QLabel>(parent), name);
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(font);
    return label;
}

} // namespace

TRequestWindow::TRequestWindow(QWidget* parent) : QDialog(parent) {
    // A dialog frame with a caption and no border icons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
}

// FFinishing is raised only around done(), so reject and closeEvent let this programmatic end
// through while still blocking the user's.
void TRequestWindow::Finish(int result) {
    FFinishing = true;
    done(result);
    FFinishing = false;
}

// Escape reaches reject; outside Finish it is dropped, so the user cannot dismiss a window whose
// request is still running.
void TRequestWindow::reject() {
    if (FFinishing) {
        QDialog::reject();
    }
}

// The close box is ignored the same way unless Finish is running.
void TRequestWindow::closeEvent(QCloseEvent* event) {
    if (!FFinishing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

TWebWaitForm::TWebWaitForm(const std::string& message, const QFont& font) {
    setObjectName(QStringLiteral("WaitForm"));
    setWindowTitle(QStringLiteral("Please Wait"));
    setCursor(Qt::WaitCursor);
    setFixedSize(kWaitWidth, kWaitHeight);
    lblMessage = CentredLabel(this, "lblMessage", QRect(0, 27, 232, 23), font);
    lblMessage->setText(QString::fromStdString(message));
    CentreOnScreen(*this);
}

TWebDlProgress::TWebDlProgress(const QFont& font) {
    setObjectName(QStringLiteral("WebDlProgress"));
    setWindowTitle(QStringLiteral("Download Progress"));
    setCursor(Qt::WaitCursor);
    setFont(font);
    setFixedSize(kProgressWidth, kProgressHeight);

    pbarProgress = Named(QtOwned<QProgressBar>(this), "pbarProgress");
    pbarProgress->setGeometry(36, 40, 200, 14);
    pbarProgress->setRange(0, 100);
    pbarProgress->setValue(0);
    pbarProgress->setTextVisible(false);
    pbarProgress->setCursor(Qt::WaitCursor);
    lblDownloading = CentredLabel(this, "lblDownloading", QRect(2, 10, 268, 18), font);
    lblProgress = CentredLabel(this, "lblProgress", QRect(2, 60, 268, 22), font);
    btnCancel = Named(QtOwned<QPushButton>(this, QStringLiteral("&Cancel")), "btnCancel");
    btnCancel->setGeometry(102, 94, 68, 22);
    btnCancel->setFont(font);
    btnCancel->setCursor(Qt::ArrowCursor);
    btnCancel->setAutoDefault(false);
    setTabOrder(pbarProgress, btnCancel);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(btnCancel); });
    CentreOnScreen(*this);
}

// After Cancel the texts stay frozen at their last values.
void TWebDlProgress::ShowProgress(std::int64_t received, std::int64_t total) {
    if (FCancelled) {
        return;
    }
    lblProgress->setText(QString::fromStdString(FormatThousands(received) + " of " + FormatThousands(total) +
                                                " bytes received."));
    const int percent = ProgressPercent(received, total);
    // The bar only moves forward: if 40 is shown and 35 is computed, it stays at 40.
    if (percent > pbarProgress->value()) {
        pbarProgress->setValue(percent);
    }
}

// FCancelled makes OnCancel run at most once per window, however often the button is clicked.
void TWebDlProgress::btnCancelClick(QObject* /*sender*/) {
    if (FCancelled) {
        return;
    }
    FCancelled = true;
    if (OnCancel) {
        OnCancel();
    }
}

TWebReadMeForm::TWebReadMeForm(const QString& text, const QFont& font) {
    setObjectName(QStringLiteral("ReadMeForm"));
    setWindowTitle(QStringLiteral("Read Me"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(font);
    // 640 by 480 is used only without a primary screen; otherwise the window takes four fifths of
    // the screen, e.g. 1920 by 1080 gives 1536 by 864.
    QSize size(640, 480);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = QSize(screen->size().width() * 4 / 5, screen->size().height() * 4 / 5);
    }
    setFixedSize(size);
    memReadMe = Named(QtOwned<QPlainTextEdit>(this), "memReadMe");
    // The editor leaves 80 pixels at the bottom, where the button sits 56 pixels above the edge.
    memReadMe->setGeometry(10, 10, size.width() - 25, size.height() - 80);
    memReadMe->setFont(font);
    memReadMe->setLineWrapMode(QPlainTextEdit::NoWrap);
    memReadMe->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memReadMe->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memReadMe->setPlainText(text);
    btnOk = Named(QtOwned<QPushButton>(this, QStringLiteral("&Ok")), "btnOk");
    // Subtracting 34, half the button's width of 68, centres it horizontally.
    btnOk->setGeometry(size.width() / 2 - 34, size.height() - 56, 68, 22);
    btnOk->setAutoDefault(false);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    CentreOnScreen(*this);
}

} // namespace Corvantis
