#pragma once
/// What the window tests share: the Qt application (offscreen), waiting with a deadline while the
/// event loop runs, a recording notification area, a recording browser, and answered message boxes.

#include "platform/qt/MessageBox.h"
#include "tests/support/SandboxDir.h"
#include "window/ODYTrayIcon.h"

#include <QString>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// Runs the event loop until `done` is true or five seconds have passed; the last value of `done`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

/// A TCP port that nothing listens on at the moment (0 when none could be found).
int FreePort();

/// Delivers every event already posted, and those their handlers post in turn (a few rounds), so
/// that a test can see that something did not happen without waiting for a time.
void DrainEvents();

/// Runs `act` once the event loop shows a modal window for which `match` holds (a dialog that the
/// code under test runs with exec()); fails the test when none comes within five seconds.
void WhenModalWidget(std::function<bool(QWidget*)> match, std::function<void(QWidget&)> act);
/// WhenModalWidget for the first modal window of class T.
template <typename T> void WhenModal(std::function<void(T&)> act) {
    WhenModalWidget([](QWidget* widget) { return qobject_cast<T*>(widget) != nullptr; },
                    [act = std::move(act)](QWidget& widget) { act(*qobject_cast<T*>(&widget)); });
}

/// A notification area that records what it is asked to do. With EmbedsIcon it embeds an icon
/// window of the program's own, as an XEmbed area does: that window reports the clicks it takes.
class TFakeTrayShell : public TTrayShell {
public:
    bool IsAvailable = true;
    bool Refuse = false;
    bool Shown = false;
    bool EmbedsIcon = false;
    std::vector<std::string> Calls; ///< "add", "delete", "modify" in order
    TNotifyIconData Last;

    TFakeTrayShell();
    ~TFakeTrayShell() override;
    [[nodiscard]] bool Available() const override { return IsAvailable; }
    [[nodiscard]] bool Add(const TNotifyIconData& data) override;
    void Delete() override;
    void Modify(const TNotifyIconData& data) override;
    [[nodiscard]] QWidget* IconWindow() const override;

private:
    std::unique_ptr<QWidget> FIconWindow;
};

/// Sets $BROWSER to a script that appends each argument it gets as a line to a file.
class TRecordingBrowser {
public:
    explicit TRecordingBrowser(const TSandboxDir& sandbox);
    ~TRecordingBrowser();
    /// The arguments received so far, waiting up to five seconds for at least `count` of them.
    [[nodiscard]] std::vector<std::string> Calls(std::size_t count = 1) const;

private:
    std::string FLog;
};

/// Answers every message box in place of a user and records what each would have shown.
class TAnsweredBoxes {
public:
    TAnsweredBoxes();
    ~TAnsweredBoxes();
    TAnsweredBoxes(const TAnsweredBoxes&) = delete;
    TAnsweredBoxes& operator=(const TAnsweredBoxes&) = delete;

    /// The answer of the next questions (Yes when none is queued); Ok for plain boxes.
    std::deque<TMessageAnswer> Answers;
    /// Runs while a box would be up (as a user's actions during it would).
    std::function<void(const TShownMessage&)> WhileShown;
    std::vector<TShownMessage> Shown;
};

/// Sets an environment variable for the rest of the test process.
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

} // namespace Corvantis::Test
