/*
 * Keeps the program's icon in the notification area through a replaceable shell, and turns the
 * owner window's minimise and restore into hiding the window behind the icon and showing it again.
 * TSystemTrayShell maps QSystemTrayIcon's activation reasons onto TTrayActivation and passes them
 * to OnActivated, which TODYTrayIcon points at WndProc; WndProc dispatches to OnClick, OnDblClick
 * or the popup menu and OnRightClick. An event filter on the owner's top-level window turns
 * changes of its minimised bit into AppMinimize or AppRestore. FActive and FSeparateIcon decide
 * whether the icon should be shown, and FNotAdded records whether it is.
 */
#include "window/ODYTrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace Corvantis {

TSystemTrayShell::TSystemTrayShell() : FIcon(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(FIcon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // With no OnActivated set, every action on the icon is ignored.
                         if (!OnActivated) {
                             return;
                         }
                         switch (reason) {
                         case QSystemTrayIcon::Trigger:
                             OnActivated(TTrayActivation::Click);
                             break;
                         case QSystemTrayIcon::DoubleClick:
                             OnActivated(TTrayActivation::DoubleClick);
                             break;
                         case QSystemTrayIcon::Context:
                             OnActivated(TTrayActivation::RightClick);
                             break;
                         // Middle clicks and unknown reasons reach no handler.
                         case QSystemTrayIcon::MiddleClick:
                         case QSystemTrayIcon::Unknown:
                             break;
                         }
                     });
}

TSystemTrayShell::~TSystemTrayShell() = default;

bool TSystemTrayShell::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TSystemTrayShell::Add(const TNotifyIconData& data) {
    if (!Available()) {
        return false;
    }
    // Picture and tip are set before the icon is shown, so it never appears blank; the result is
    // whether it really became visible, not merely that show was called.
    Modify(data);
    FIcon->show();
    return FIcon->isVisible();
}

void TSystemTrayShell::Delete() {
    FIcon->hide();
}

void TSystemTrayShell::Modify(const TNotifyIconData& data) {
    FIcon->setIcon(data.Icon);
    // When HasTip is false the tip is cleared to an empty string, so an earlier tip does not stay
    // behind.
    FIcon->setToolTip(data.HasTip ? data.Tip : QString());
}

QWidget* TSystemTrayShell::IconWindow() const {
    // Only a shown icon can have a window; while hidden there is nothing to watch.
    if (!FIcon->isVisible()) {
        return nullptr;
    }
    // An XEmbed notification area holds a small window of Qt's own for the icon; a D-Bus one
    // (StatusNotifierItem) reports the clicks itself and has none.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The window is recognised only by the class name of Qt's own icon widget.
        if (window->inherits("QSystemTrayIconSys")) {
            return window;
        }
    }
    return nullptr;
}

TODYTrayIcon::TODYTrayIcon(QWidget* owner, std::unique_ptr<TTrayShell> shell)
    : FOwner(owner), FShell(shell ? std::move(shell) : std::make_unique<TSystemTrayShell>()),
      FIcon(QGuiApplication::windowIcon()) {
    // Availability is read once here; FShellOK is not refreshed later.
    FShellOK = FShell->Available();
    FNotAdded = true;
    FData.Icon = FIcon;
    // FHint is still empty at this point, so the tip always starts as the application's name.
    SetTip(FHint.isEmpty() ? QCoreApplication::applicationName() : FHint);
    FShell->OnActivated = [this](TTrayActivation activation) { WndProc(activation); };
    if (QWidget* window = AppWindow()) {
        window->installEventFilter(this);
        // Starting from the window's current state means a window created minimised already counts
        // as minimised.
        FMinimized = window->isMinimized();
    }
}

TODYTrayIcon::~TODYTrayIcon() {
    if (FActive) {
        RemoveIcon();
    }
    // Cleared so that nothing the shell reports while it is torn down after this body reaches this
    // object's WndProc.
    FShell->OnActivated = nullptr;
}

QWidget* TODYTrayIcon::AppWindow() const {
    return FOwner == nullptr ? nullptr : FOwner->window();
}

void TODYTrayIcon::SetTip(const QString& text) {
    FData.HasTip = !text.isEmpty();
    // Longer text is cut: a 70-character hint reaches the area as its first 63 characters.
    FData.Tip = text.left(kMaxTipLength);
}

void TODYTrayIcon::SetActive(bool value) {
    FActive = value;
    // The icon is shown only while active and either minimised or kept separately; every other
    // case, deactivation included, removes it. AddIcon may throw EOutOfResources.
    if (FActive && (FMinimized || FSeparateIcon)) {
        AddIcon();
    } else {
        RemoveIcon();
    }
}

void TODYTrayIcon::SetSeparateIcon(bool value) {
    FSeparateIcon = value;
    // Turning separation off takes the icon out only while the window is shown; while minimised it
    // stays as the window's only trace.
    if (!FSeparateIcon && FActive && !FMinimized) {
        RemoveIcon();
    }
    if (FSeparateIcon && FActive) {
        AddIcon();
    }
}

void TODYTrayIcon::SetHint(const QString& value) {
    if (value == FHint) {
        return;
    }
    FHint = value;
    SetTip(FHint);
    ModifyIcon();
}

void TODYTrayIcon::SetIcon(const QIcon& value) {
    // Compared by cacheKey, so setting the same icon again does not disturb the area.
    if (value.cacheKey() == FIcon.cacheKey()) {
        return;
    }
    FIcon = value;
    FData.Icon = value;
    ModifyIcon();
}

void TODYTrayIcon::AddIcon() {
    // Repeated calls do nothing once the icon is there, and nothing without an area or while
    // inactive.
    if (!FActive || !FShellOK || !FNotAdded) {
        return;
    }
    if (!FShell->Add(FData)) {
        throw EOutOfResources("Cannot create shell notification icon");
    }
    // Cleared only after a successful add, so a refused add can be tried again on the next
    // minimise.
    FNotAdded = false;
    KeepIconWindowClickable();
}

void TODYTrayIcon::KeepIconWindowClickable() {
    QWidget* icon = FShell->IconWindow();
    QWindow* window = icon == nullptr ? nullptr : icon->windowHandle();
    if (window == nullptr || window == FIconWindow) {
        return;
    }
    if (FIconWindow) {
        FIconWindow->removeEventFilter(this);
    }
    FIconWindow = window;
    FIconWindow->installEventFilter(this);
}

void TODYTrayIcon::RemoveIcon() {
    if (FShellOK) {
        FShell->Delete();
    }
    // Set even without an area; AddIcon still returns early because FShellOK is false.
    FNotAdded = true;
}

void TODYTrayIcon::ModifyIcon() {
    if (FActive && FShellOK) {
        FShell->Modify(FData);
    }
}

void TODYTrayIcon::WndProc(TTrayActivation activation) {
    switch (activation) {
    case TTrayActivation::Click:
        if (OnClick) {
            OnClick();
        }
        break;
    case TTrayActivation::DoubleClick:
        if (OnDblClick) {
            OnDblClick();
        }
        break;
    case TTrayActivation::RightClick:
        DoRightClick();
        break;
    }
}

void TODYTrayIcon::DoRightClick() {
    // The position is read once, so the menu and OnRightClick get the same point.
    const QPoint position = QCursor::pos();
    QWidget* window = AppWindow();
    // With the window visible and no separate icon only OnRightClick runs, since the menus are
    // reachable in the window itself.
    if (FPopupMenu != nullptr && (window == nullptr || !window->isVisible() || FSeparateIcon)) {
        FPopupMenu->popup(position);
    }
    if (OnRightClick) {
        OnRightClick(Qt::RightButton, Qt::NoModifier, position);
    }
}

void TODYTrayIcon::AppMinimize() {
    if (FActive) {
        if (FNotAdded) {
            // A refusal here has no caller to report to: the window then stays minimised as usual.
            try {
                AddIcon();
            } catch (const EOutOfResources&) {
            }
        }
        // Hiding is left to the event loop: a window hidden while its state change is being
        // delivered may not come back on some desktops.
        if (!FNotAdded) {
            if (QWidget* window = AppWindow()) {
                QPointer<QWidget> guarded(window);
                QMetaObject::invokeMethod(
                    window,
                    [guarded] {
                        if (guarded && guarded->isMinimized()) {
                            guarded->hide();
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    // Recorded and reported even when inactive or when the add failed and the window stays
    // minimised.
    FMinimized = true;
    if (OnMinimize) {
        OnMinimize();
    }
}

void TODYTrayIcon::AppRestore() {
    if (FActive) {
        if (QWidget* window = AppWindow();
            window != nullptr && (!window->isVisible() || window->isMinimized())) {
            window->showNormal();
        }
        if (!FSeparateIcon) {
            RemoveIcon();
        }
    }
    if (OnRestore) {
        OnRestore();
    }
    // Cleared only after OnRestore, so that callback still sees Minimized() as true.
    FMinimized = false;
}

bool TODYTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    // An application-modal window blocks the mouse on every other window, the icon's own among
    // them, so a click on the icon would be lost while a dialog is open. Made the modal window's
    // own, the icon window takes clicks again; the area it sits in ignores whose it is.
    if (event->type() == QEvent::WindowBlocked && watched == FIconWindow) {
        if (QWindow* modal = QGuiApplication::modalWindow(); modal != nullptr && modal != FIconWindow) {
            FIconWindow->setTransientParent(modal);
        }
        return false;
    }
    if (event->type() == QEvent::WindowStateChange && watched == AppWindow()) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = (change->oldState() & Qt::WindowMinimized) != 0;
        // The old state comes from the event and the new one from the window, so only a change of
        // the minimised bit acts; maximising or a change of full screen leaves both values alike
        // and does nothing.
        const bool now = (AppWindow()->windowState() & Qt::WindowMinimized) != 0;
        if (now && !was) {
            AppMinimize();
        } else if (!now && was) {
            AppRestore();
        }
    }
    // Events are passed on, never consumed, so the window still handles its own state change.
    return QObject::eventFilter(watched, event);
}

} // namespace Corvantis
