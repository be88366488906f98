#pragma once
/// The about box, which also serves as the splash while the program starts: product name,
/// version, the maker's mail and web links, and, as the splash, a progress text and a timer that
/// keeps it on the screen for at least two seconds.

#include "core/Version.h"
#include "window/ODYUrlLabel.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <memory>

namespace Corvantis {

/// The product's version as the about box shows it.
inline constexpr const char* kVersionText = "Version " CORVANTIS_VERSION;
/// The maker's mail address and home page that the about box links to.
inline constexpr const char* kMakerMail = "corvantis@halcyra.example";
inline constexpr const char* kMakerHomePage = "https://halcyra.example/corvantis/";

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    /// The about box as the form makes it: OK shown, status hidden, timer off.
    explicit TfrmAbout(QWidget* owner = nullptr);
    ~TfrmAbout() override;

    /// Turns the box into the splash: timer on, OK hidden, status shown with `status`, hourglass.
    void MakeSplash(const QString& status);
    /// True when the box may close: exactly when Timer1 is off.
    [[nodiscard]] bool FormCloseQuery() const;

    void FormCreate();
    void btnOKClick();
    void Timer1Timer();

    QPushButton* btnOK;
    QLabel* Label1;
    QLabel* lblVersion;
    QLabel* Label4;
    QTimer* Timer1;
    QLabel* lblStatus;
    TODYUrlLabel* ODYUrlLabel1;
    QLabel* Label5;
    TODYUrlLabel* ODYUrlLabel2;

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

/// The splash while the program starts, else null.
extern TfrmAbout* frmAbout;

} // namespace Corvantis
