/*
 * Builds the dialog's list views on QTableWidget and gives each one click callback, keeps line
 * edits on one line, and drives a list editor over a view and its fields. NewListView makes a
 * TListView, so OnListViewClick can hook key choices as well as item clicks and clicks on empty
 * space, all calling the same function. TListEditor works on the rows mostly through AppendRow,
 * RowKey, RowValue and SelectedRow: Click copies the selected row into the fields, Add modifies or
 * appends from them, Delete removes the selected row, and Fill and Lines move rows to and from a
 * TStringList.
 */
#include "options/ListEditor.h"

#include "core/SaveSettings.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <algorithm>

namespace Corvantis {

namespace {

/// Tells of clicks on the empty space of a view, which the view itself does not report.
class TEmptySpaceClick : public QObject {
public:
    // The view is the filter's QObject parent, so the filter is deleted with the view.
    TEmptySpaceClick(QTableWidget* view, std::function<void()> click)
        : QObject(view), FView(view), FClick(std::move(click)) {}

protected:
    // Watches the viewport, which receives the view's mouse events. Selection and current item are
    // cleared before the callback so that a handler reading SelectedRow sees no row; returning the
    // base result lets the release go on to the view.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (FView->itemAt(mouse->position().toPoint()) == nullptr) {
                FView->clearSelection();
                FView->setCurrentItem(nullptr);
                FClick();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTableWidget* FView;
    std::function<void()> FClick;
};

/// The dialog's list view: a row chosen by a key is told as a click on it is.
class TListView : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    std::function<void()> OnKeyChoice;

protected:
    // Compares the selected row before and after the base handling, so only a key that moved the
    // selection calls back; an arrow that cannot move past the last row calls nothing.
    void keyPressEvent(QKeyEvent* event) override {
        const std::optional<int> before = SelectedRow(*this);
        QTableWidget::keyPressEvent(event);
        if (OnKeyChoice && SelectedRow(*this) != before) {
            OnKeyChoice();
        }
    }
};

bool IsLineBreak(QChar c) {
    return c == u'\n' || c == u'\r';
}

// Items are selectable and enabled but not editable; the table takes ownership when the item is
// passed to setItem.
QTableWidgetItem* NewItem(const std::string& text) {
    auto item = std::make_unique<QTableWidgetItem>(QString::fromStdString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item.release();
}

} // namespace

QTableWidget* NewListView(QWidget* parent, const char* name,
                          const std::vector<std::pair<const char*, int>>& columns) {
    auto view = std::make_unique<TListView>(0, static_cast<int>(columns.size()), parent);
    view->setObjectName(QString::fromLatin1(name));
    QStringList captions;
    for (const auto& [caption, width] : columns) {
        captions << QString::fromLatin1(caption);
    }
    view->setHorizontalHeaderLabels(captions);
    // A width of 0 or less leaves the column at its default width.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].second > 0) {
            view->setColumnWidth(static_cast<int>(i), columns[i].second);
        }
    }
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->setShowGrid(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->setSortingEnabled(false);
    view->setWordWrap(false);
    return view.release();
}

void AppendRow(QTableWidget& view, const std::string& key, const std::string& value) {
    const int row = view.rowCount();
    view.insertRow(row);
    view.setItem(row, 0, NewItem(key));
    if (view.columnCount() > 1) {
        view.setItem(row, 1, NewItem(value));
    }
}

std::string RowKey(const QTableWidget& view, int row) {
    const QTableWidgetItem* item = view.item(row, 0);
    return item != nullptr ? item->text().toStdString() : std::string();
}

std::string RowValue(const QTableWidget& view, int row) {
    const QTableWidgetItem* item = view.columnCount() > 1 ? view.item(row, 1) : nullptr;
    return item != nullptr ? item->text().toStdString() : std::string();
}

std::optional<int> SelectedRow(const QTableWidget& view) {
    const auto rows = view.selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows.front().row();
}

void OnListViewClick(QTableWidget& view, std::function<void()> click) {
    QObject::connect(&view, &QTableWidget::itemClicked, &view, [click] { click(); });
    // The cast succeeds only for views made by NewListView; other views get no key choices.
    // `click` is copied into the connection and into OnKeyChoice before it is moved into the
    // filter, so these steps must keep their order.
    if (auto* list = dynamic_cast<TListView*>(&view)) {
        list->OnKeyChoice = click;
    }
    view.viewport()->installEventFilter(new TEmptySpaceClick(&view, std::move(click)));
}

std::string Text(const QLineEdit& edit) {
    return edit.text().toStdString();
}

void SetText(QLineEdit& edit, const std::string& text) {
    edit.setText(QString::fromStdString(text));
}

void KeepOnOneLine(QLineEdit& edit, TFieldKind kind, std::function<void()> refused) {
    // The text before each change has no line break, so the breaks are all in the new part of it:
    // what stands between the part both texts begin with and the part both end with.
    QObject::connect(
        &edit, &QLineEdit::textChanged, &edit,
        [&edit, kind, refused = std::move(refused), kept = edit.text()](const QString& text) mutable {
            if (std::ranges::none_of(text, IsLineBreak)) {
                kept = text;
                return;
            }
            qsizetype head = 0;
            const qsizetype shorter = std::min(kept.size(), text.size());
            while (head < shorter && kept[head] == text[head]) {
                ++head;
            }
            qsizetype tail = 0;
            // The bound keeps the common tail from overlapping the common head in the shorter
            // text.
            while (tail < shorter - head && kept[kept.size() - 1 - tail] == text[text.size() - 1 - tail]) {
                ++tail;
            }
            // For example, kept "ab" and "X\nY" pasted at its end give text "abX\nY": head is 2,
            // tail is 0 (the bound shorter - head is 0), and added is "X\nY".
            QString added = text.mid(head, text.size() - head - tail);
            // In a list of words a break between two words is a blank; one at an end of the whole
            // text separates nothing. Any other field drops the breaks at the ends of what came.
            const bool words = kind == TFieldKind::WordList;
            while ((!words || head == 0) && !added.isEmpty() && IsLineBreak(added.front())) {
                added.remove(0, 1);
            }
            while ((!words || tail == 0) && !added.isEmpty() && IsLineBreak(added.back())) {
                added.chop(1);
            }
            // Continuing the example: a line field refuses, restoring "ab" with the cursor at 2; a
            // word list turns the break into a blank and takes "abX Y" with the cursor at 5.
            bool refuse = false;
            if (words) {
                added.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
                added.replace(u'\r', u' ');
                added.replace(u'\n', u' ');
            } else {
                refuse = std::ranges::any_of(added, IsLineBreak);
            }
            // QLineEdit::setText resets the modified flag, so it is saved and restored. setText
            // also emits textChanged again; that text has no break, so the handler's first branch
            // stores it as kept.
            const bool modified = edit.isModified();
            const QString taken = refuse ? kept : text.left(head) + added + text.right(tail);
            // On refusal the cursor goes where the insertion was, before the common tail of the
            // old text; otherwise it follows the added part.
            const qsizetype cursor = refuse ? kept.size() - tail : head + added.size();
            edit.setText(taken);
            edit.setModified(modified);
            edit.setCursorPosition(static_cast<int>(cursor));
            if (refuse && refused) {
                // Told after the change that brought the text has ended.
                QMetaObject::invokeMethod(&edit, refused, Qt::QueuedConnection);
            }
        });
}

TListEditor::TListEditor(QTableWidget* view, QLineEdit* keyField, QLineEdit* valueField,
                         QPushButton* deleteButton, TOptions options)
    : FView(view), FKeyField(keyField), FValueField(valueField), FDeleteButton(deleteButton),
      FOptions(options) {
    // Delete stays off until Click finds an unprotected row selected.
    FDeleteButton->setEnabled(false);
}

void TListEditor::Click() {
    const auto row = SelectedRow(*FView);
    // No selection (as after a click on empty space) or a row among the first ProtectedRows
    // disables Delete and leaves the fields as they are; with ProtectedRows 2, a click on row 1
    // does this.
    if (!row || *row < FOptions.ProtectedRows) {
        FDeleteButton->setEnabled(false);
        return;
    }
    SetText(*FKeyField, RowKey(*FView, *row));
    if (FValueField != nullptr) {
        SetText(*FValueField, RowValue(*FView, *row));
    }
    FDeleteButton->setEnabled(true);
}

void TListEditor::Add() {
    std::string key = Text(*FKeyField);
    std::string value = FValueField != nullptr ? Text(*FValueField) : std::string();
    // An incomplete or unstorable entry is ignored without a message, and the fields keep their
    // text.
    if (key.empty() || (FOptions.ValueRequired && FValueField != nullptr && value.empty()) ||
        !IsStorableKeyName(key)) {
        return;
    }
    // Lowering comes before the search, so Modify compares the lowered key with the row texts
    // exactly.
    if (FOptions.LowerKey) {
        key = LowerCase(key);
    }
    if (FOptions.LowerValue) {
        value = LowerCase(value);
    }
    std::optional<int> found;
    if (FOptions.Add == TAdd::Modify) {
        // Only the first row with an equal key is taken; Append never searches, so its rows can
        // repeat a key.
        for (int row = 0; row < FView->rowCount() && !found; ++row) {
            if (RowKey(*FView, row) == key) {
                found = row;
            }
        }
    }
    if (found) {
        FView->item(*found, 0)->setText(QString::fromStdString(key));
        if (FValueField != nullptr) {
            FView->item(*found, 1)->setText(QString::fromStdString(value));
        }
    } else {
        AppendRow(*FView, key, value);
    }
    Clear();
}

void TListEditor::Delete() {
    const auto row = SelectedRow(*FView);
    if (!row) {
        return;
    }
    // After the removal no row is taken for editing, so the button goes off and the fields are
    // emptied.
    FView->removeRow(*row);
    FDeleteButton->setEnabled(false);
    Clear();
}

void TListEditor::Clear() {
    FKeyField->clear();
    if (FValueField != nullptr) {
        FValueField->clear();
    }
}

void TListEditor::Fill(const TStringList& list) {
    // Rows are appended after those already in the view; nothing is cleared first.
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (FValueField == nullptr) {
            AppendRow(*FView, list[i]);
        } else {
            AppendRow(*FView, list.Name(i), list.ValueFromIndex(i));
        }
    }
}

TStringList TListEditor::Lines() const {
    TStringList lines;
    for (int row = 0; row < FView->rowCount(); ++row) {
        if (FValueField == nullptr) {
            lines.Add(RowKey(*FView, row));
        } else {
            lines.AddPair(RowKey(*FView, row), RowValue(*FView, row));
        }
    }
    return lines;
}

} // namespace Corvantis
