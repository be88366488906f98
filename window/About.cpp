/*
 * Builds the about box in code with fixed geometry and lets it double as the start-up splash.
 * MakeSplash starts the two-second timer, hides OK and shows the status text with a wait cursor.
 * While the timer runs, FormCloseQuery returns false, and both done and closeEvent refuse to end
 * the box. Timer1Timer stops the timer on its first tick, so the box closes normally from then on.
 */
#include "window/About.h"

#include "platform/qt/QtOwned.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>

namespace Corvantis {

TfrmAbout* frmAbout = nullptr;

namespace {

constexpr int kClientWidth = 383;
constexpr int kClientHeight = 234;

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ODY Corvantis"));
    // Every widget below is placed by absolute coordinates that assume this client size.
    setFixedSize(kClientWidth, kClientHeight);

    btnOK = Named(QtOwned<QPushButton>(this, QStringLiteral("&OK")), "btnOK");
    // 154 centres the 75-pixel button in the 383-pixel width: (383 - 75) / 2.
    btnOK->setGeometry(154, 196, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

    Label1 = Named(QtOwned<QLabel>(this, QStringLiteral("ODY Corvantis")), "Label1");
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(27);
    title.setBold(true);
    Label1->setFont(title);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(0, 16, kClientWidth, 36);

    lblVersion = Named(QtOwned<QLabel>(this, QStringLiteral("Version x.xx BETA")), "lblVersion");
    lblVersion->setAlignment(Qt::AlignCenter);
    lblVersion->setGeometry(91, 56, 201, 18);

    auto* notice =
        Named(QtOwned<QLabel>(this, QStringLiteral("A web and FTP server for the desktop.")), "Label2");
    notice->setAlignment(Qt::AlignCenter);
    notice->setGeometry(0, 80, kClientWidth, 18);

    Label4 = Named(QtOwned<QLabel>(this, QStringLiteral("EMail:")), "Label4");
    Label4->setGeometry(60, 112, 50, 18);
    ODYUrlLabel1 = Named(QtOwned<TODYUrlLabel>(this), "ODYUrlLabel1");
    ODYUrlLabel1->setText(QString::fromLatin1(kMakerMail));
    // The mail link opens a new message with the subject filled in; %20 is the encoded space.
    ODYUrlLabel1->URL = std::string("mailto:") + kMakerMail + "?subject=ODY%20Corvantis";
    ODYUrlLabel1->setGeometry(116, 112, 230, 18);

    Label5 = Named(QtOwned<QLabel>(this, QStringLiteral("Web:")), "Label5");
    Label5->setGeometry(60, 134, 50, 18);
    ODYUrlLabel2 = Named(QtOwned<TODYUrlLabel>(this), "ODYUrlLabel2");
    ODYUrlLabel2->setText(QString::fromLatin1(kMakerHomePage));
    ODYUrlLabel2->URL = kMakerHomePage;
    ODYUrlLabel2->setGeometry(116, 134, 230, 18);
    for (TODYUrlLabel* link : {ODYUrlLabel1, ODYUrlLabel2}) {
        link->SetFontColor(QColor(0, 0, 128));
        link->ActiveColor = QColor(0, 0, 255);
    }

    Timer1 = Named(QtOwned<QTimer>(this), "Timer1");
    // With the stop in Timer1Timer this two-second timer fires only once per MakeSplash.
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    lblStatus = Named(QtOwned<QLabel>(this), "lblStatus");
    QFont status = lblStatus->font();
    status.setPixelSize(13);
    lblStatus->setFont(status);
    lblStatus->setAlignment(Qt::AlignCenter);
    lblStatus->setGeometry(41, 196, 301, 22);
    lblStatus->hide();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred on the primary screen's available area, which leaves out taskbars; without a
        // screen the box keeps its default position.
        move(area.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
    // Runs after every control exists, because it writes the version into lblVersion.
    FormCreate();
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::FormCreate() {
    lblVersion->setText(QString::fromLatin1(kVersionText));
}

void TfrmAbout::MakeSplash(const QString& status) {
    Timer1->start();
    btnOK->hide();
    lblStatus->show();
    lblStatus->setText(status);
    // The wait cursor is set here only; nothing in this file sets it back.
    setCursor(Qt::WaitCursor);
}

bool TfrmAbout::FormCloseQuery() const {
    return !Timer1->isActive();
}

void TfrmAbout::btnOKClick() {
    // Goes through closeEvent, so the close query applies here too.
    close();
}

void TfrmAbout::Timer1Timer() {
    Timer1->stop();
}

void TfrmAbout::done(int result) {
    // Escape and accept end a dialog without a close event; they obey the close query as well.
    if (FormCloseQuery()) {
        QDialog::done(result);
    }
}

void TfrmAbout::closeEvent(QCloseEvent* event) {
    // The title bar and close() arrive here; an ignored event leaves the box open while the splash
    // timer runs.
    if (FormCloseQuery()) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

} // namespace Corvantis
