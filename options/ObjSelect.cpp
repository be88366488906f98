/*
 * Builds a fixed-size tool window centred on the primary screen, with a bold list of names above a
 * panel holding OK and Cancel. OK and a double click on a name accept the dialog, Cancel rejects
 * it.
 */
#include "options/ObjSelect.h"

#include "platform/qt/QtOwned.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace Corvantis {

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 306;
constexpr int kPanelHeight = 36;

} // namespace

TfrmObjectSelect::TfrmObjectSelect(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmObjectSelect"));
    // CustomizeWindowHint turns off the default decorations, so the window shows only a title and
    // a close button.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Select a "));
    setFixedSize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centre of the available area minus half the window: on an area centred at (960, 520) the
        // top-left corner lands at (860, 367). Without a primary screen the position is left to
        // the system.
        move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    }
    auto* layout = QtOwned<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    lbObjects = QtOwned<QListWidget>(this);
    lbObjects->setObjectName(QStringLiteral("lbObjects"));
    QFont bold = lbObjects->font();
    bold.setBold(true);
    lbObjects->setFont(bold);
    layout->addWidget(lbObjects);

    Panel1 = QtOwned<QWidget>(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);
    auto* buttons = QtOwned<QHBoxLayout>(Panel1);
    buttons->setContentsMargins(6, 4, 6, 4);
    btnOK = QtOwned<QPushButton>(Panel1, QStringLiteral("&OK"));
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // OK never becomes the default when it takes focus, so Enter keeps going to Cancel.
    btnOK->setAutoDefault(false);
    btnCancel = QtOwned<QPushButton>(Panel1, QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setDefault(true);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addWidget(Panel1);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbObjects, &QListWidget::itemDoubleClicked, this, [this] { lbObjectsDblClick(); });
}

void TfrmObjectSelect::lbObjectsDblClick() {
    accept();
}

} // namespace Corvantis
