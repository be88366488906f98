#pragma once
/// The program's message boxes behind one function, so that a test can answer them in place of a
/// user: with a handler set, the box is not shown and the handler's answer is returned.

#include <functional>
#include <string>

class QWidget;

namespace Corvantis {

enum class TMessageIcon { None, Information, Question, Warning, Critical };
enum class TMessageButtons { Ok, YesNo };
enum class TMessageAnswer { Ok, Yes, No };

/// What a box shows: the text as the program makes it, with CR LF between its lines.
struct TShownMessage {
    TMessageIcon Icon = TMessageIcon::None;
    std::string Caption;
    std::string Text;
    TMessageButtons Buttons = TMessageButtons::Ok;
};

class TMessageBox {
public:
    using THandler = std::function<TMessageAnswer(const TShownMessage&)>;

    /// Shows the box modally over `parent` (may be null) and returns the button pressed; a box
    /// closed without a button answers Ok, or No for a question. The text is shown as plain text.
    static TMessageAnswer Show(QWidget* parent, const TShownMessage& message);
    /// A plain box with an OK button.
    static void Inform(QWidget* parent, const std::string& caption, const std::string& text,
                       TMessageIcon icon = TMessageIcon::None);
    /// A question with Yes and No; true for Yes.
    static bool Ask(QWidget* parent, const std::string& caption, const std::string& text);

    /// Answers every later box with `handler` instead of showing it; an empty handler shows them again.
    static void SetHandler(THandler handler);
};

} // namespace Corvantis
