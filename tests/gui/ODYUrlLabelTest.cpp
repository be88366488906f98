#include "window/ODYUrlLabel.h"

#include "tests/gui/GuiTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace Corvantis {
namespace {

TEST(ODYUrlLabel, ClickOpensTheURLOrElseTheCaption) {
    struct Case {
        std::string caption;
        std::string url;
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases = {
        {"https://example.org/", "", {"https://example.org/"}},
        {"https://example.org/", "   ", {"https://example.org/"}},
        {"mail us", " mailto:a@example.org ", {" mailto:a@example.org "}},
        {"  ", " ", {}},
    };
    for (const auto& c : cases) {
        Corvantis::Test::TSandboxDir sandbox;
        Corvantis::Test::TRecordingBrowser browser(sandbox);
        TODYUrlLabel label;
        label.setText(QString::fromStdString(c.caption));
        label.URL = c.url;
        int clicks = 0;
        label.OnClick = [&] { ++clicks; };
        label.Click();
        EXPECT_EQ(clicks, 1) << "url '" << c.url << "'";
        if (c.opened.empty()) {
            EXPECT_TRUE(browser.Calls(0).empty()) << "url '" << c.url << "'";
        } else {
            EXPECT_EQ(browser.Calls(c.opened.size()), c.opened) << "url '" << c.url << "'";
        }
    }
}

TEST(ODYUrlLabel, LeftButtonShowsTheActiveColourWhileHeldAndClicks) {
    Corvantis::Test::TSandboxDir sandbox;
    Corvantis::Test::TRecordingBrowser browser(sandbox);
    TODYUrlLabel label;
    label.setText(QStringLiteral("https://example.org/"));
    label.resize(200, 20);
    label.show();
    EXPECT_EQ(label.FontColor(), TODYUrlLabel::kDefaultColor);
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);

    QTest::mousePress(&label, Qt::LeftButton);
    EXPECT_EQ(label.FontColor(), TODYUrlLabel::kDefaultActiveColor);
    QTest::mouseRelease(&label, Qt::LeftButton);
    EXPECT_EQ(label.FontColor(), TODYUrlLabel::kDefaultColor);
    EXPECT_EQ(browser.Calls(1), (std::vector<std::string>{"https://example.org/"}));

    QTest::mousePress(&label, Qt::RightButton);
    EXPECT_EQ(label.FontColor(), TODYUrlLabel::kDefaultColor) << "the right button changes no colour";
    QTest::mouseRelease(&label, Qt::RightButton);
    EXPECT_EQ(browser.Calls(1).size(), 1U) << "the right button opens nothing";
}

TEST(ODYUrlLabel, CopyPutsTheCaptionNotTheURLOnTheClipboard) {
    TODYUrlLabel label;
    label.setText(QStringLiteral("someone@example.org"));
    label.URL = "mailto:someone@example.org";
    const auto actions = label.PopupMenu().actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text().toStdString(), "Copy");
    actions[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "someone@example.org");
}

} // namespace
} // namespace Corvantis
