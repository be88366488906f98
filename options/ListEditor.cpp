#include "options/ListEditor.h"

#include "core/SaveSettings.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

namespace Corvantis {

namespace {

/// Tells of clicks on the empty space of a view, which the view itself does not report.
class TEmptySpaceClick : public QObject {
public:
    TEmptySpaceClick(QTableWidget* view, std::function<void()> click)
        : QObject(view), FView(view), FClick(std::move(click)) {}

protected:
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
    void keyPressEvent(QKeyEvent* event) override {
        const std::optional<int> before = SelectedRow(*this);
        QTableWidget::keyPressEvent(event);
        if (OnKeyChoice && SelectedRow(*this) != before) {
            OnKeyChoice();
        }
    }
};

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

void KeepOnOneLine(QLineEdit& edit) {
    QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit](const QString& text) {
        const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r'; };
        if (std::ranges::none_of(text, isBreak)) {
            return;
        }
        const int cursor = edit.cursorPosition();
        const auto before = std::count_if(text.begin(), text.begin() + cursor, isBreak);
        const bool modified = edit.isModified();
        QString kept = text;
        kept.removeIf(isBreak);
        edit.setText(kept);
        edit.setModified(modified);
        edit.setCursorPosition(cursor - static_cast<int>(before));
    });
}

TListEditor::TListEditor(QTableWidget* view, QLineEdit* keyField, QLineEdit* valueField,
                         QPushButton* deleteButton, TOptions options)
    : FView(view), FKeyField(keyField), FValueField(valueField), FDeleteButton(deleteButton),
      FOptions(options) {
    FDeleteButton->setEnabled(false);
}

void TListEditor::Click() {
    const auto row = SelectedRow(*FView);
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
    if (key.empty() || (FOptions.ValueRequired && FValueField != nullptr && value.empty()) ||
        !IsStorableKeyName(key)) {
        return;
    }
    if (FOptions.LowerKey) {
        key = LowerCase(key);
    }
    if (FOptions.LowerValue) {
        value = LowerCase(value);
    }
    std::optional<int> found;
    if (FOptions.Add == TAdd::Modify) {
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
