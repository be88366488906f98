/*
 * Checks the about window in its two uses. As a plain box it shows its captions at a fixed size,
 * and OK hides it. After MakeSplash it shows a status line with a wait cursor and no OK button,
 * and it refuses both a close and Escape until its two-second single-shot timer has fired.
 */
#include "window/About.h"

#include "tests/gui/GuiTestSupport.h"

#include <QCloseEvent>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

TEST(About, AboutBoxShowsTheVersionAndClosesAtOK) {
    TfrmAbout about;
    EXPECT_EQ(about.lblVersion->text().toStdString(), "Version 0.52 BETA");
    EXPECT_EQ(about.btnOK->text().toStdString(), "&OK");
    EXPECT_EQ(about.Label1->text().toStdString(), "ODY Corvantis");
    EXPECT_EQ(about.Label1->font().pixelSize(), 27);
    EXPECT_TRUE(about.Label1->font().bold());
    EXPECT_FALSE(about.Timer1->isActive());
    EXPECT_EQ(about.Timer1->interval(), 2000);
    EXPECT_TRUE(about.lblStatus->isHidden());
    EXPECT_FALSE(about.btnOK->isHidden());
    EXPECT_EQ(about.size(), QSize(383, 234));
    // The title bar offers no close button.
    EXPECT_FALSE(about.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(about.ODYUrlLabel1->URL.rfind("mailto:", 0), 0U);
    EXPECT_NE(about.ODYUrlLabel1->URL.find("subject=ODY%20Corvantis"), std::string::npos);

    about.show();
    about.btnOK->click();
    EXPECT_FALSE(about.isVisible());
}

TEST(About, SplashRefusesToCloseUntilItsTimerHasFired) {
    TfrmAbout splash;
    splash.MakeSplash(QStringLiteral("Initializing Application..."));
    splash.show();
    EXPECT_TRUE(splash.btnOK->isHidden());
    EXPECT_FALSE(splash.lblStatus->isHidden());
    EXPECT_EQ(splash.lblStatus->text().toStdString(), "Initializing Application...");
    EXPECT_EQ(splash.cursor().shape(), Qt::WaitCursor);
    EXPECT_TRUE(splash.Timer1->isActive());
    // FormCloseQuery is false while Timer1 still runs. The next lines show that close() then
    // returns false and reject() leaves the splash visible.
    EXPECT_FALSE(splash.FormCloseQuery());

    EXPECT_FALSE(splash.close());
    splash.reject();
    EXPECT_TRUE(splash.isVisible()) << "neither a close nor Escape ends the splash early";

    // WaitUntil runs the event loop, which is what lets Timer1 fire. Its 2000 ms interval is well
    // inside the ten-second limit.
    ASSERT_TRUE(
        Corvantis::Test::WaitUntil([&] { return splash.FormCloseQuery(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(splash.Timer1->isActive()) << "the timer fires once and switches itself off";
    EXPECT_TRUE(splash.close());
}

} // namespace
} // namespace Corvantis
