#pragma once
/// What the pages of the configuration dialog are made of: labelled controls with their object
/// names, frames, rows of label, control and picker, the fields block of a list editor, and the
/// sorted name lists of the users and groups pages.

#include "platform/qt/QtOwned.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QToolButton>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace Corvantis {

/// The data role of a lvUsers password cell that holds the stored form.
inline constexpr int kPasswordRole = Qt::UserRole;
/// The data role of a lbGroups entry that holds the group's members.
inline constexpr int kMembersRole = Qt::UserRole;

/// A layout for addLayout, which makes the outer layout its owner.
template <typename T> T* NestedLayout() {
    return std::make_unique<T>().release();
}

[[nodiscard]] QString Q(const std::string& text);
QLabel* Label(QWidget* parent, const char* text);
QCheckBox* Check(QWidget* parent, const char* name, const char* caption);
QLineEdit* Edit(QWidget* parent, const char* name);
QSpinBox* Spin(QWidget* parent, const char* name, int minimum, int maximum);
/// A button that Enter in a field never presses.
QPushButton* Button(QWidget* parent, const char* name, const char* caption);
QToolButton* Picker(QWidget* parent, const char* name, const char* hint, const char* caption = "...");
/// A frame added to `page`; a title written with blanks around its words is shown bold.
QGroupBox* Frame(QWidget* page, const char* title);
/// A grid of rows of label, control and picker in `parent`.
QGridLayout* Grid(QWidget* parent);
void Row(QGridLayout& grid, QWidget* label, QWidget* control, QWidget* picker = nullptr);
/// The fields of a list editor below its list view, with its buttons at the right.
void EditorFields(QWidget* page, const std::vector<std::tuple<const char*, QWidget*, QWidget*>>& rows,
                  const std::vector<QPushButton*>& buttons);

/// A list box that sorts its names without regard to letter case.
QListWidget* SortedList(QWidget* parent, const char* name);
QListWidgetItem* AddName(QListWidget& list, const QString& name);
/// The first entry equal to `name` without regard to case, or null.
[[nodiscard]] QListWidgetItem* FindName(const QListWidget& list, const QString& name);
[[nodiscard]] QListWidgetItem* SelectedItem(const QListWidget& list);
/// Selects `row`, or nothing when there is no such row.
void SelectRow(QListWidget& list, int row);

} // namespace Corvantis
