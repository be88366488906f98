/*
 * Show returns the installed handler's answer when there is one, and otherwise builds a modal
 * QMessageBox from the TShownMessage; Inform and Ask are shorthands through Show, and SetHandler
 * replaces the handler kept in a function-local static.
 */
#include "platform/qt/MessageBox.h"

#include <QMessageBox>
#include <QString>

namespace Corvantis {

namespace {

TMessageBox::THandler& Handler() {
    static TMessageBox::THandler handler;
    return handler;
}

QMessageBox::Icon QtIcon(TMessageIcon icon) {
    switch (icon) {
    case TMessageIcon::Information:
        return QMessageBox::Information;
    case TMessageIcon::Question:
        return QMessageBox::Question;
    case TMessageIcon::Warning:
        return QMessageBox::Warning;
    case TMessageIcon::Critical:
        return QMessageBox::Critical;
    case TMessageIcon::None:
        break;
    }
    // TMessageIcon::None, and any value outside the enum, gives no icon.
    return QMessageBox::NoIcon;
}

} // namespace

TMessageAnswer TMessageBox::Show(QWidget* parent, const TShownMessage& message) {
    // A copy, so a handler that calls SetHandler does not destroy itself while it runs.
    if (const auto handler = Handler()) {
        return handler(message);
    }
    QMessageBox box(parent);
    box.setIcon(QtIcon(message.Icon));
    box.setWindowTitle(QString::fromStdString(message.Caption));
    box.setTextFormat(Qt::PlainText);
    // Each CR LF becomes one LF: "a\r\nb" shows as two lines, not with an extra break.
    box.setText(QString::fromStdString(message.Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (message.Buttons == TMessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Escape or closing the window counts as No.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? TMessageAnswer::Yes : TMessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    // However this box is closed, the answer is Ok.
    box.exec();
    return TMessageAnswer::Ok;
}

void TMessageBox::Inform(QWidget* parent, const std::string& caption, const std::string& text,
                         TMessageIcon icon) {
    Show(parent, {icon, caption, text, TMessageButtons::Ok});
}

bool TMessageBox::Ask(QWidget* parent, const std::string& caption, const std::string& text) {
    return Show(parent, {TMessageIcon::Question, caption, text, TMessageButtons::YesNo}) ==
           TMessageAnswer::Yes;
}

void TMessageBox::SetHandler(THandler handler) {
    Handler() = std::move(handler);
}

} // namespace Corvantis
