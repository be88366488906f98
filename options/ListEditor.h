#pragma once
/// The list views of the configuration dialog and the one pattern of its list editors: a list view
/// of key and value rows, a key field, a value field, and the Add/Modify, Delete and Clear buttons.

#include "platform/StringList.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Corvantis {

/// A list view in report style: one row per entry with the columns given (caption, then its
/// sub-item), grid lines, whole-row selection, no editing in place and no sorting. As in a list
/// view, Tab leaves it for the next control rather than running through its cells.
[[nodiscard]] QTableWidget* NewListView(QWidget* parent, const char* name,
                                        const std::vector<std::pair<const char*, int>>& columns);
/// Appends a row; the value goes to the second column when the view has one.
void AppendRow(QTableWidget& view, const std::string& key, const std::string& value = {});
[[nodiscard]] std::string RowKey(const QTableWidget& view, int row);
[[nodiscard]] std::string RowValue(const QTableWidget& view, int row);
/// The index of the selected row, or none.
[[nodiscard]] std::optional<int> SelectedRow(const QTableWidget& view);
/// Runs `click` after every click on a view of NewListView, on a row or on the empty space below
/// them (which selects no row), and after every key that chose another row (an arrow, a page key,
/// Space).
void OnListViewClick(QTableWidget& view, std::function<void()> click);

[[nodiscard]] std::string Text(const QLineEdit& edit);
void SetText(QLineEdit& edit, const std::string& text);
/// What a field of the dialog holds.
enum class TFieldKind {
    Line,     ///< one path, name or value
    WordList, ///< words separated by blanks (default documents, extensions)
};

/// Keeps `edit` on one line, as the settings file holds each value, whatever puts text into it
/// (typing, pasting, dropping, the program). In a word list each line break of the new text (CR LF,
/// CR or LF) becomes a blank. In a line field the line breaks at the ends of the new text are
/// dropped (a path copied from a terminal ends in one), and new text with a line break inside it is
/// refused: the field keeps the text it had, and `refused` runs once the change is over. The cursor
/// stays after the text taken and the edited state is kept.
void KeepOnOneLine(QLineEdit& edit, TFieldKind kind, std::function<void()> refused);

/// One list editor. Add/Modify replaces the value of the first row whose key equals the new key
/// exactly, or appends a row; an editor of the Append kind always appends. A key that the settings
/// file could not hold (IsStorableKeyName) is refused like an incomplete entry.
class TListEditor {
public:
    enum class TAdd { Modify, Append };
    struct TOptions {
        TAdd Add = TAdd::Modify;
        bool ValueRequired = true;
        bool LowerKey = true;
        bool LowerValue = true;
        /// Rows from the top that a click neither takes into the fields nor offers to delete.
        int ProtectedRows = 0;
    };

    TListEditor(QTableWidget* view, QLineEdit* keyField, QLineEdit* valueField, QPushButton* deleteButton,
                TOptions options);

    void Click();
    void Add();
    void Delete();
    void Clear();

    /// One row per line: name and value, or (one column) the whole line.
    void Fill(const TStringList& list);
    /// The rows as lines, in row order.
    [[nodiscard]] TStringList Lines() const;

private:
    QTableWidget* FView;
    QLineEdit* FKeyField;
    QLineEdit* FValueField; ///< null for a one-column editor
    QPushButton* FDeleteButton;
    TOptions FOptions;
};

} // namespace Corvantis
