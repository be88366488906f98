/*
 * Builds a modal folder picker: a wrapping label above a tree view of a QFileSystemModel that
 * lists only folders from "/", with OK and Cancel wired to accept and reject. SetSelection turns a
 * path into a model index and Selection turns the current index back into a path, so Execute can
 * return the path chosen on OK.
 */
#include "options/BrowseDirectory.h"

#include "platform/qt/QtOwned.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QVBoxLayout>

namespace Corvantis {

TdfsBrowseDirectoryDlg::TdfsBrowseDirectoryDlg(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("dfsBrowseDir"));
    resize(320, 360);
    auto* layout = QtOwned<QVBoxLayout>(this);
    lblTitle = QtOwned<QLabel>(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setWordWrap(true);
    layout->addWidget(lblTitle);

    FModel = QtOwned<QFileSystemModel>(this);
    // AllDirs without Files lists folders only; NoDotAndDotDot drops the . and .. entries, and
    // Hidden keeps hidden folders in the tree.
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    FModel->setRootPath(QStringLiteral("/"));
    tvFolders = QtOwned<QTreeView>(this);
    tvFolders->setObjectName(QStringLiteral("tvFolders"));
    tvFolders->setModel(FModel);
    tvFolders->setRootIndex(FModel->index(QStringLiteral("/")));
    // QFileSystemModel also has size, type and date columns; hiding every column from 1 on leaves
    // only the names.
    for (int column = 1; column < FModel->columnCount(); ++column) {
        tvFolders->hideColumn(column);
    }
    tvFolders->header()->hide();
    layout->addWidget(tvFolders);

    auto* buttons = QtOwned<QDialogButtonBox>(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TdfsBrowseDirectoryDlg::SetCaption(const QString& caption) {
    setWindowTitle(caption);
}

void TdfsBrowseDirectoryDlg::SetTitle(const QString& title) {
    lblTitle->setText(title);
}

QString TdfsBrowseDirectoryDlg::Title() const {
    return lblTitle->text();
}

void TdfsBrowseDirectoryDlg::SetSelection(const std::string& folder) {
    const QModelIndex index = FModel->index(QString::fromStdString(folder));
    // A path the model has no index for, such as one that does not exist, clears the current
    // index, so Selection then returns an empty string.
    if (index.isValid()) {
        tvFolders->setCurrentIndex(index);
        tvFolders->scrollTo(index);
    } else {
        tvFolders->setCurrentIndex({});
    }
}

std::string TdfsBrowseDirectoryDlg::Selection() const {
    const QModelIndex index = tvFolders->currentIndex();
    return index.isValid() ? FModel->filePath(index).toStdString() : std::string();
}

std::optional<std::string> TdfsBrowseDirectoryDlg::Execute() {
    if (exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    std::string chosen = Selection();
    // OK with no folder chosen gives no result, the same as Cancel.
    if (chosen.empty()) {
        return std::nullopt;
    }
    return chosen;
}

} // namespace Corvantis
