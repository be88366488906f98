#pragma once
/// The windows of the update check: the "Please Wait" window shown while a page is fetched, the
/// "Download Progress" window with its Cancel button, and the "Read Me" window. None of them can
/// be closed by the user but through its own button; the request that runs ends them.

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <string>

namespace Corvantis {

/// A modal window that only the program closes (no close box; Escape does nothing).
class TRequestWindow : public QDialog {
    Q_OBJECT
public:
    explicit TRequestWindow(QWidget* parent = nullptr);
    /// Ends the modal run with `result`; the only way the window closes.
    void Finish(int result);
    /// Escape and the window's close come here; they do nothing.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool FFinishing = false;
};

/// The "Please Wait" window: 240 × 100, one centred label with the message.
class TWebWaitForm : public TRequestWindow {
    Q_OBJECT
public:
    TWebWaitForm(const std::string& message, const QFont& font);
    QLabel* lblMessage;
};

/// The "Download Progress" window: client area 272 × 123, what is downloaded, a bar, the bytes
/// received and Cancel.
class TWebDlProgress : public TRequestWindow {
    Q_OBJECT
public:
    explicit TWebDlProgress(const QFont& font);

    QProgressBar* pbarProgress;
    QLabel* lblDownloading;
    QLabel* lblProgress;
    QPushButton* btnCancel;

    /// Runs when Cancel is pressed (the owner aborts its request).
    std::function<void()> OnCancel;
    [[nodiscard]] bool Cancelled() const { return FCancelled; }
    /// Shows the count; the bar follows the percentage but never moves back. Nothing once
    /// cancelled.
    void ShowProgress(std::int64_t received, std::int64_t total);

    void btnCancelClick(QObject* sender);

private:
    bool FCancelled = false;
};

/// The "Read Me" window: four fifths of the screen, the text in a memo, and "&Ok".
class TWebReadMeForm : public QDialog {
    Q_OBJECT
public:
    TWebReadMeForm(const QString& text, const QFont& font);
    QPlainTextEdit* memReadMe;
    QPushButton* btnOk;
};

} // namespace Corvantis
