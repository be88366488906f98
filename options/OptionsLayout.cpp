#include "options/OptionsLayout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <string_view>

namespace Corvantis {

namespace {

/// Sorted entries compare without regard to letter case, as names do everywhere in the settings.
class TNameItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override {
        return text().compare(other.text(), Qt::CaseInsensitive) < 0;
    }
};

} // namespace

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* Label(QWidget* parent, const char* text) {
    return QtOwned<QLabel>(parent, QString::fromUtf8(text));
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption) {
    return Named(QtOwned<QCheckBox>(parent, QString::fromLatin1(caption)), name);
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    return Named(QtOwned<QLineEdit>(parent), name);
}

QSpinBox* Spin(QWidget* parent, const char* name, int minimum, int maximum) {
    QSpinBox* box = Named(QtOwned<QSpinBox>(parent), name);
    box->setRange(minimum, maximum);
    return box;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    QPushButton* button = Named(QtOwned<QPushButton>(parent, QString::fromLatin1(caption)), name);
    // Enter in a field must not press a button of the dialog.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QToolButton* Picker(QWidget* parent, const char* name, const char* hint, const char* caption) {
    QToolButton* button = Named(QtOwned<QToolButton>(parent), name);
    button->setText(QString::fromLatin1(caption));
    if (hint != nullptr) {
        button->setToolTip(QString::fromLatin1(hint));
    }
    return button;
}

/// A frame of a page; a title written with blanks around its words is shown bold.
QGroupBox* Frame(QWidget* page, const char* title) {
    auto* box = QtOwned<QGroupBox>(page, QString::fromLatin1(title));
    const std::string_view text(title);
    if (text.size() > 1 && text.front() == ' ' && text.back() == ' ') {
        box->setProperty("boldTitle", true);
    }
    page->layout()->addWidget(box);
    return box;
}

/// Rows of label, control and picker in a grid of `parent`.
QGridLayout* Grid(QWidget* parent) {
    auto* grid = QtOwned<QGridLayout>(parent);
    grid->setColumnStretch(1, 1);
    return grid;
}

void Row(QGridLayout& grid, QWidget* label, QWidget* control, QWidget* picker) {
    const int row = grid.rowCount();
    if (label != nullptr) {
        grid.addWidget(label, row, 0);
    }
    grid.addWidget(control, row, 1);
    if (picker != nullptr) {
        grid.addWidget(picker, row, 2);
    }
}

/// The fields of a list editor below its list view, with its three buttons at the right.
void EditorFields(QWidget* page, const std::vector<std::tuple<const char*, QWidget*, QWidget*>>& rows,
                  const std::vector<QPushButton*>& buttons) {
    auto* block = QtOwned<QWidget>(page);
    auto* layout = QtOwned<QHBoxLayout>(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* fields = QtOwned<QWidget>(block);
    QGridLayout* grid = Grid(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, control, picker] : rows) {
        Row(*grid, Label(fields, label), control, picker);
        control->setParent(fields);
        if (picker != nullptr) {
            picker->setParent(fields);
        }
    }
    layout->addWidget(fields, 1);
    auto* column = NestedLayout<QVBoxLayout>();
    for (QPushButton* button : buttons) {
        button->setParent(block);
        column->addWidget(button);
    }
    column->addStretch();
    layout->addLayout(column);
    page->layout()->addWidget(block);
}

QListWidget* SortedList(QWidget* parent, const char* name) {
    QListWidget* list = Named(QtOwned<QListWidget>(parent), name);
    list->setSortingEnabled(true);
    return list;
}

QListWidgetItem* AddName(QListWidget& list, const QString& name) {
    auto item = std::make_unique<TNameItem>(name);
    QListWidgetItem* added = item.get();
    list.addItem(item.release());
    return added;
}

/// The first entry equal to `name` without regard to case, or null.
QListWidgetItem* FindName(const QListWidget& list, const QString& name) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            return list.item(i);
        }
    }
    return nullptr;
}

QListWidgetItem* SelectedItem(const QListWidget& list) {
    const auto items = list.selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

void SelectRow(QListWidget& list, int row) {
    if (row >= 0 && row < list.count()) {
        list.setCurrentRow(row);
    } else {
        list.setCurrentRow(-1);
    }
}

} // namespace Corvantis
