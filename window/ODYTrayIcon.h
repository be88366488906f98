#pragma once
/// The notification-area icon of the program: it keeps an icon in the desktop's notification area,
/// reports mouse actions on it, and takes over the minimise and restore of its owner's window, so
/// that minimising hides the window and leaves the icon as its only trace. Without a notification
/// area (or when the desktop refuses the icon) the window is never hidden: it minimises normally.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <functional>
#include <memory>
#include <stdexcept>

class QSystemTrayIcon;
class QWidget;

namespace Corvantis {

/// The desktop refused to take the icon.
class EOutOfResources : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What the notification area is told of the icon.
struct TNotifyIconData {
    QIcon Icon;
    bool HasTip = false;
    QString Tip; ///< at most TODYTrayIcon::kMaxTipLength characters
};

/// A mouse action on the icon, as the notification area reports it.
enum class TTrayActivation { Click, DoubleClick, RightClick };

/// The desktop's notification area: add, delete and modify the one icon, and report actions on it.
class TTrayShell {
public:
    TTrayShell() = default;
    TTrayShell(const TTrayShell&) = delete;
    TTrayShell& operator=(const TTrayShell&) = delete;
    virtual ~TTrayShell() = default;

    /// True when the desktop has a notification area at all.
    [[nodiscard]] virtual bool Available() const = 0;
    /// Puts the icon into the area; false when the desktop refuses.
    [[nodiscard]] virtual bool Add(const TNotifyIconData& data) = 0;
    /// Takes the icon out of the area (nothing when it is not there).
    virtual void Delete() = 0;
    /// Changes the icon in the area (no effect when it is not there).
    virtual void Modify(const TNotifyIconData& data) = 0;
    /// The window of the program's own that the area embeds and that takes the mouse on the icon,
    /// while the icon is there; nullptr where the area reports the actions itself.
    [[nodiscard]] virtual QWidget* IconWindow() const { return nullptr; }

    /// Set by the tray icon; the shell calls it for each mouse action on the icon.
    std::function<void(TTrayActivation)> OnActivated;
};

/// The notification area of the running desktop, on QSystemTrayIcon.
class TSystemTrayShell : public TTrayShell {
public:
    TSystemTrayShell();
    ~TSystemTrayShell() override;
    [[nodiscard]] bool Available() const override;
    [[nodiscard]] bool Add(const TNotifyIconData& data) override;
    void Delete() override;
    void Modify(const TNotifyIconData& data) override;
    [[nodiscard]] QWidget* IconWindow() const override;

private:
    std::unique_ptr<QSystemTrayIcon> FIcon;
};

class TODYTrayIcon : public QObject {
    Q_OBJECT
public:
    /// The longest tip the notification area is given.
    static constexpr int kMaxTipLength = 63;

    /// An inactive icon for `owner`'s window, with a copy of the application's icon and, while the
    /// hint is empty, the application's name as its tip. `shell` is the notification area (the
    /// desktop's when none is given).
    explicit TODYTrayIcon(QWidget* owner, std::unique_ptr<TTrayShell> shell = {});
    ~TODYTrayIcon() override;

    [[nodiscard]] bool Active() const { return FActive; }
    /// Throws EOutOfResources when the icon should now be in the area and the desktop refuses it.
    void SetActive(bool value);
    [[nodiscard]] const QString& Hint() const { return FHint; }
    void SetHint(const QString& value);
    [[nodiscard]] const QIcon& Icon() const { return FIcon; }
    void SetIcon(const QIcon& value);
    [[nodiscard]] QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* menu) { FPopupMenu = menu; }
    [[nodiscard]] bool SeparateIcon() const { return FSeparateIcon; }
    /// Throws EOutOfResources like SetActive.
    void SetSeparateIcon(bool value);

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> OnRightClick;
    std::function<void()> OnMinimize;
    std::function<void()> OnRestore;

    /// True while the owner's window is minimised.
    [[nodiscard]] bool Minimized() const { return FMinimized; }
    /// True while the icon is not in the notification area.
    [[nodiscard]] bool NotAdded() const { return FNotAdded; }
    /// True when the desktop has a notification area.
    [[nodiscard]] bool ShellOK() const { return FShellOK; }
    /// The tip the notification area has now (empty when it has none).
    [[nodiscard]] QString Tip() const { return FData.HasTip ? FData.Tip : QString(); }

    /// Puts the icon into the area when it is active and not there; throws EOutOfResources
    /// ("Cannot create shell notification icon") when the desktop refuses.
    void AddIcon();
    /// Takes the icon out of the area.
    void RemoveIcon();
    /// Tells the area of a changed tip or picture (active icons only).
    void ModifyIcon();
    /// A mouse action on the icon.
    void WndProc(TTrayActivation activation);
    /// The right button: the popup menu at the cursor when the window is not visible or the icon
    /// is kept separately, then OnRightClick.
    void DoRightClick();
    /// The owner's window was minimised: hide it when the icon is (or can be put) in the area.
    void AppMinimize();
    /// The owner's window was restored: show it, and take the icon out unless it is kept separately.
    void AppRestore();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] QWidget* AppWindow() const;
    void SetTip(const QString& text);
    void KeepIconWindowClickable();

    QWidget* FOwner;
    std::unique_ptr<TTrayShell> FShell;
    QPointer<QWindow> FIconWindow; ///< the area's embedded icon window being watched
    TNotifyIconData FData;
    QIcon FIcon;
    QString FHint;
    QMenu* FPopupMenu = nullptr;
    bool FActive = false;
    bool FSeparateIcon = false;
    bool FShellOK = false;
    bool FMinimized = false;
    bool FNotAdded = true;
};

} // namespace Corvantis
