#pragma once
/// A text label that behaves like a hyperlink: hand cursor, underlined coloured text, another
/// colour while the left button is held on it, a click opens its target in the user's programs,
/// and the right button offers "Copy", which puts its caption on the clipboard.

#include <QColor>
#include <QLabel>
#include <QMenu>
#include <functional>
#include <memory>
#include <string>

namespace Corvantis {

class TODYUrlLabel : public QLabel {
    Q_OBJECT
public:
    /// Purple: the colour while the left button is held on the label.
    static inline const QColor kDefaultActiveColor{128, 0, 128};
    /// Blue: the text colour of a new label.
    static inline const QColor kDefaultColor{0, 0, 255};

    explicit TODYUrlLabel(QWidget* owner = nullptr);
    ~TODYUrlLabel() override;

    /// What a click opens; when blank after trimming the caption is opened instead.
    std::string URL;
    QColor ActiveColor = kDefaultActiveColor;
    /// The label's own click handler (run before the target is opened).
    std::function<void()> OnClick;

    /// The label's text colour now.
    [[nodiscard]] QColor FontColor() const;
    void SetFontColor(const QColor& color);
    /// The label's popup menu with its one item "Copy".
    [[nodiscard]] QMenu& PopupMenu() { return *FPopupMenu; }

    /// The click: OnClick, then the target (URL unless blank, else the caption, untrimmed) is
    /// opened when it is not blank; what the opener answers is not looked at.
    void Click();
    /// "Copy": the caption (not the URL) goes to the clipboard as text.
    void CopyClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::unique_ptr<QMenu> FPopupMenu;
    QColor FSavedColor;
    bool FLeftDown = false;
};

} // namespace Corvantis
