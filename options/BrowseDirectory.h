#pragma once
/// The folder picker of the configuration dialog: a window with a title text above the tree of
/// the machine's folders (from "/", folders only), OK and Cancel.

#include <QDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QTreeView>
#include <optional>
#include <string>

namespace Corvantis {

class TdfsBrowseDirectoryDlg : public QDialog {
    Q_OBJECT
public:
    explicit TdfsBrowseDirectoryDlg(QWidget* owner);

    /// The window caption and the text above the tree.
    void SetCaption(const QString& caption);
    void SetTitle(const QString& title);
    [[nodiscard]] QString Title() const;
    /// The folder the tree opens at (nothing chosen when it is not an existing folder).
    void SetSelection(const std::string& folder);
    /// The chosen folder; empty when none is chosen.
    [[nodiscard]] std::string Selection() const;
    /// Runs the picker modally: the chosen folder on OK, none when cancelled or nothing is chosen.
    [[nodiscard]] std::optional<std::string> Execute();

    QLabel* lblTitle;
    QTreeView* tvFolders;

private:
    QFileSystemModel* FModel;
};

} // namespace Corvantis
