#pragma once
/// The picker of one user or one group by name: a small window with the names in a list, OK and
/// Cancel. Cancel is the default button, so Enter closes it without a choice; a double click on a
/// name picks it.

#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

namespace Corvantis {

class TfrmObjectSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmObjectSelect(QWidget* owner);

    /// Closes the window as OK does.
    void lbObjectsDblClick();

    QWidget* Panel1;
    QListWidget* lbObjects;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

} // namespace Corvantis
