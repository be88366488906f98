#include "window/ODYTrayIcon.h"

#include "tests/gui/GuiTestSupport.h"

#include <QMenu>
#include <QWidget>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

using Corvantis::Test::TFakeTrayShell;
using Corvantis::Test::WaitUntil;

struct TTrayFixture {
    QWidget window;
    TFakeTrayShell* shell = nullptr;
    std::unique_ptr<TODYTrayIcon> tray;

    explicit TTrayFixture(bool available = true) {
        auto fake = std::make_unique<TFakeTrayShell>();
        fake->IsAvailable = available;
        shell = fake.get();
        tray = std::make_unique<TODYTrayIcon>(&window, std::move(fake));
        window.show();
    }
};

TEST(ODYTrayIcon, WithoutSeparateIconTheIconComesWithMinimiseAndGoesWithRestore) {
    TTrayFixture f;
    f.tray->SetActive(true);
    EXPECT_FALSE(f.shell->Shown);

    f.window.showMinimized();
    EXPECT_TRUE(f.shell->Shown);
    EXPECT_TRUE(f.tray->Minimized());
    EXPECT_TRUE(WaitUntil([&] { return !f.window.isVisible(); })) << "the window is hidden into the tray";

    f.window.showNormal();
    EXPECT_FALSE(f.shell->Shown);
    EXPECT_FALSE(f.tray->Minimized());
    EXPECT_TRUE(f.window.isVisible());
}

TEST(ODYTrayIcon, SeparateIconStaysWhileShownAndMinimised) {
    TTrayFixture f;
    f.tray->SetActive(true);
    f.tray->SetSeparateIcon(true);
    EXPECT_TRUE(f.shell->Shown);
    f.window.showMinimized();
    f.tray->SetActive(true);
    EXPECT_TRUE(f.shell->Shown);
    f.window.showNormal();
    EXPECT_TRUE(f.shell->Shown);
    EXPECT_EQ(std::count(f.shell->Calls.begin(), f.shell->Calls.end(), "add"), 1) << "added once";

    f.tray->SetSeparateIcon(false);
    EXPECT_FALSE(f.shell->Shown);
    f.tray->SetActive(false);
    EXPECT_TRUE(f.tray->NotAdded());
}

TEST(ODYTrayIcon, TipIsTheHintCutTo63OrTheApplicationNameAtFirst) {
    TTrayFixture f;
    EXPECT_EQ(f.tray->Tip().toStdString(), "ODY Corvantis") << "an empty hint falls back at creation";
    f.tray->SetActive(true);
    f.tray->SetSeparateIcon(true);

    const QString longHint(70, QLatin1Char('x'));
    f.tray->SetHint(longHint);
    EXPECT_EQ(f.shell->Last.Tip, longHint.left(63));
    EXPECT_TRUE(f.shell->Last.HasTip);
    const auto calls = f.shell->Calls.size();
    f.tray->SetHint(longHint);
    EXPECT_EQ(f.shell->Calls.size(), calls) << "the same hint again makes no call";

    f.tray->SetHint(QString());
    EXPECT_FALSE(f.shell->Last.HasTip) << "an empty hint removes the tip";
}

TEST(ODYTrayIcon, RightClickShowsTheMenuOnlyWhenTheWindowIsAwayOrTheIconSeparate) {
    TTrayFixture f;
    QMenu menu;
    menu.addAction(QStringLiteral("Restore"));
    f.tray->SetPopupMenu(&menu);
    f.tray->SetActive(true);
    int rightClicks = 0;
    f.tray->OnRightClick = [&](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint) {
        EXPECT_EQ(button, Qt::RightButton);
        EXPECT_EQ(modifiers, Qt::NoModifier);
        ++rightClicks;
    };
    f.shell->OnActivated(TTrayActivation::RightClick);
    EXPECT_FALSE(menu.isVisible()) << "window shown, icon not separate: no menu";
    EXPECT_EQ(rightClicks, 1);

    f.tray->SetSeparateIcon(true);
    f.shell->OnActivated(TTrayActivation::RightClick);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(rightClicks, 2);
    menu.hide();

    int clicks = 0;
    int doubleClicks = 0;
    f.tray->OnClick = [&] { ++clicks; };
    f.tray->OnDblClick = [&] { ++doubleClicks; };
    f.shell->OnActivated(TTrayActivation::Click);
    f.shell->OnActivated(TTrayActivation::DoubleClick);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubleClicks, 1);
}

TEST(ODYTrayIcon, RefusedIconRaisesAndIsTriedAgainLater) {
    TTrayFixture f;
    f.shell->Refuse = true;
    f.tray->SetActive(true);
    try {
        f.tray->SetSeparateIcon(true);
        ADD_FAILURE() << "no error";
    } catch (const EOutOfResources& error) {
        EXPECT_STREQ(error.what(), "Cannot create shell notification icon");
    }
    EXPECT_TRUE(f.tray->NotAdded());

    f.window.showMinimized();
    Corvantis::Test::DrainEvents();
    EXPECT_TRUE(f.window.isVisible()) << "no icon: the window minimises as usual";

    f.shell->Refuse = false;
    f.window.showNormal();
    f.tray->SetSeparateIcon(true);
    EXPECT_FALSE(f.tray->NotAdded());
}

TEST(ODYTrayIcon, WithoutNotificationAreaNothingIsAskedAndTheWindowStays) {
    TTrayFixture f(false);
    f.tray->SetActive(true);
    f.tray->SetSeparateIcon(true);
    f.window.showMinimized();
    Corvantis::Test::DrainEvents();
    EXPECT_TRUE(f.shell->Calls.empty());
    EXPECT_TRUE(f.window.isVisible());
    EXPECT_TRUE(f.window.isMinimized());
    EXPECT_TRUE(f.tray->Minimized());
}

} // namespace
} // namespace Corvantis
