/*
 * Makes a QLabel act as a link. The constructor sets a hand cursor, underlined text, the default
 * colour and a popup menu whose one action copies the caption. A left press saves the current
 * colour and shows ActiveColor. The release restores that colour and then runs Click, but only if
 * the press began on this label and the release lands inside it. Click calls OnClick and then
 * opens URL or, when URL is blank, the caption.
 */
#include "window/ODYUrlLabel.h"

#include "platform/Text.h"
#include "platform/qt/ShellOpener.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>

namespace Corvantis {

TODYUrlLabel::TODYUrlLabel(QWidget* owner) : QLabel(owner), FPopupMenu(std::make_unique<QMenu>(this)) {
    setCursor(Qt::PointingHandCursor);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    SetFontColor(kDefaultColor);
    FPopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    QAction* copy = FPopupMenu->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("Copy1"));
    connect(copy, &QAction::triggered, this, [this] { CopyClick(); });
}

TODYUrlLabel::~TODYUrlLabel() = default;

QColor TODYUrlLabel::FontColor() const {
    return palette().color(QPalette::WindowText);
}

void TODYUrlLabel::SetFontColor(const QColor& color) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, color);
    setPalette(colours);
}

void TODYUrlLabel::Click() {
    if (OnClick) {
        OnClick();
    }
    // Blank means empty after trimming spaces and lower characters, so a URL of "  " falls back to
    // the caption.
    const std::string target = Trim(URL, IsSpaceOrBelow).empty() ? text().toStdString() : URL;
    if (!Trim(target, IsSpaceOrBelow).empty()) {
        (void)ShellOpen(target);
    }
}

void TODYUrlLabel::CopyClick() {
    QGuiApplication::clipboard()->setText(text());
}

void TODYUrlLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        FSavedColor = FontColor();
        SetFontColor(ActiveColor);
        FLeftDown = true;
    }
    QLabel::mousePressEvent(event);
}

void TODYUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Taken before FLeftDown is cleared, because the click test below still needs the press state.
    const bool click = event->button() == Qt::LeftButton && FLeftDown;
    if (event->button() == Qt::LeftButton && FLeftDown) {
        SetFontColor(FSavedColor);
        FLeftDown = false;
    }
    QLabel::mouseReleaseEvent(event);
    // Pressing on the label but releasing outside it restores the colour and opens nothing.
    if (click && rect().contains(event->position().toPoint())) {
        Click();
    }
}

void TODYUrlLabel::contextMenuEvent(QContextMenuEvent* event) {
    FPopupMenu->popup(event->globalPos());
    event->accept();
}

} // namespace Corvantis
