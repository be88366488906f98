/*
 * Manages the user and group pages of the options dialog. The user table keeps lowercased names,
 * with each password held in column 1's kPasswordRole data, and lbAllUsers lists the same names.
 * Each group item in lbGroups keeps its members in kMembersRole. lbGroupUsers shows the selected
 * group's members and is written back into that item by lbGroupUsersExit, which the membership
 * buttons and focus changes call. The realm buttons forward to FRealmsEditor, and the pickers copy
 * a chosen user or group name into the edit that belongs to the button that opened them.
 */
#include "core/SaveSettings.h"
#include "core/Settings.h"
#include "options/ObjSelect.h"
#include "options/Options.h"
#include "options/OptionsLayout.h"

#include <QInputDialog>

namespace Corvantis {

namespace {

constexpr const char* kMaskedPassword = "*********";

} // namespace

// With no row selected, only the Delete button changes; the name and password edits keep whatever
// they hold.
void TfrmOptions::lvUsersClick() {
    const auto row = SelectedRow(*lvUsers);
    if (!row) {
        btnUserDelete->setEnabled(false);
        return;
    }
    btnUserDelete->setEnabled(true);
    SetText(*edtUsername, RowKey(*lvUsers, *row));
    // The row's value goes into the (masked) edit; an Add/Modify that finds it so keeps it.
    edtUserPassword->setText(lvUsers->item(*row, 1)->data(kPasswordRole).toString());
}

// Every item drawn through this option shows the fixed mask text; the real value stays in the
// kPasswordRole data and is never painted.
void TfrmOptions::lvUsersCustomDrawItem(QStyleOptionViewItem& option) const {
    option.text = QString::fromLatin1(kMaskedPassword);
}

void TfrmOptions::btnUserAddClick() {
    const std::string typed = Text(*edtUsername);
    // An empty or unstorable name returns at once, so the table and both edits stay unchanged.
    if (typed.empty() || !IsStorableKeyName(typed)) {
        return;
    }
    // Names are stored lowercased, so "Bob" and "bob" find the same row, and that row gets its
    // password replaced rather than gaining a duplicate.
    const std::string name = LowerCase(typed);
    // A password typed here stays as typed, case included, until the Save hashes it; the text a
    // row click put into the edit is the row's own value and stays as it is.
    const std::string password = Text(*edtUserPassword);
    std::optional<int> found;
    for (int row = 0; row < lvUsers->rowCount() && !found; ++row) {
        if (RowKey(*lvUsers, row) == name) {
            found = row;
        }
    }
    // A new name also goes into lbAllUsers, which the group membership buttons draw from.
    if (!found) {
        AppendRow(*lvUsers, name);
        found = lvUsers->rowCount() - 1;
        AddName(*lbAllUsers, Q(name));
    }
    lvUsers->item(*found, 0)->setText(Q(name));
    lvUsers->item(*found, 1)->setData(kPasswordRole, Q(password));
    btnUserClearClick();
}

void TfrmOptions::btnUserDeleteClick() {
    const auto row = SelectedRow(*lvUsers);
    if (!row) {
        return;
    }
    // The name is read before removeRow, because the row's items are gone afterwards.
    const QString name = Q(RowKey(*lvUsers, *row));
    lvUsers->removeRow(*row);
    btnUserDelete->setEnabled(false);
    btnUserClearClick();
    delete FindName(*lbAllUsers, name);
    delete FindName(*lbGroupUsers, name);
    // Every group's stored member list is purged, not just the group shown, so no group keeps a
    // deleted user.
    for (int i = 0; i < lbGroups->count(); ++i) {
        QStringList members = lbGroups->item(i)->data(kMembersRole).toStringList();
        members.removeAll(name);
        lbGroups->item(i)->setData(kMembersRole, members);
    }
}

void TfrmOptions::btnUserClearClick() {
    edtUsername->clear();
    edtUserPassword->clear();
}

void TfrmOptions::lvRealmSecurityClick() {
    FRealmsEditor->Click();
}
void TfrmOptions::btnRealmAddClick() {
    FRealmsEditor->Add();
}
void TfrmOptions::btnRealmDeleteClick() {
    FRealmsEditor->Delete();
}
void TfrmOptions::btnRealmClearClick() {
    FRealmsEditor->Clear();
}

void TfrmOptions::btnGroupAddClick() {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("Enter a Group"), QStringLiteral("Group Name"),
                              QLineEdit::Normal, QString(), &ok);
    // A cancelled dialog yields an empty name, which the check below rejects.
    const QString name = ok ? answer.trimmed() : QString();
    // A group's name is also the name of its members' section in the settings file.
    if (name.isEmpty() || !IsStorableKeyName(name.toStdString()) || IsFixedSection(name.toStdString()) ||
        FindName(*lbGroups, name) != nullptr) {
        return;
    }
    // The new group starts with an empty member list and is selected, so lbGroupUsers shows it as
    // empty.
    QListWidgetItem* group = AddName(*lbGroups, name);
    group->setData(kMembersRole, QStringList());
    lbGroups->setCurrentItem(group);
    lbGroupsClick();
}

void TfrmOptions::btnGroupDeleteClick() {
    // The index is taken before the delete, and the selection then moves up one row. For example,
    // deleting row 3 selects row 2, while deleting row 0 tries row -1 and falls back to row 0.
    const int index = lbGroups->currentRow();
    if (QListWidgetItem* group = SelectedItem(*lbGroups)) {
        delete group;
    }
    lbGroupUsers->clear();
    SelectRow(*lbGroups, index - 1);
    if (lbGroups->currentRow() < 0) {
        SelectRow(*lbGroups, 0);
    }
    lbGroupsClick();
}

void TfrmOptions::lbGroupsClick() {
    QListWidgetItem* group = SelectedItem(*lbGroups);
    if (group == nullptr) {
        return;
    }
    // The membership buttons are enabled only here, once a group is selected; lbGroupsExit
    // disables them again when none is.
    btnGroupRemoveUser->setEnabled(true);
    btnGroupAddUser->setEnabled(true);
    lbGroupUsers->clear();
    for (const auto& member : group->data(kMembersRole).toStringList()) {
        AddName(*lbGroupUsers, member);
    }
}

// Stores the shown members into the current group before a click in the group list can change the
// selection.
void TfrmOptions::lbGroupsEnter() {
    lbGroupUsersExit();
}

void TfrmOptions::lbGroupsExit() {
    if (SelectedItem(*lbGroups) == nullptr) {
        btnGroupRemoveUser->setEnabled(false);
        btnGroupAddUser->setEnabled(false);
    }
}

// Copies the user selected in lbAllUsers into the shown member list, skipping a name that is
// already there.
void TfrmOptions::btnGroupRemoveUserClick() {
    const QListWidgetItem* user = SelectedItem(*lbAllUsers);
    if (user == nullptr || FindName(*lbGroupUsers, user->text()) != nullptr) {
        return;
    }
    AddName(*lbGroupUsers, user->text());
    // The group's list follows at once, so no later focus change can lose the edit.
    lbGroupUsersExit();
}

void TfrmOptions::btnGroupAddUserClick() {
    // Removes the selected member, then moves the selection up as btnGroupDeleteClick does.
    const int index = lbGroupUsers->currentRow();
    QListWidgetItem* member = SelectedItem(*lbGroupUsers);
    if (member == nullptr) {
        return;
    }
    delete member;
    SelectRow(*lbGroupUsers, index - 1);
    if (lbGroupUsers->currentRow() < 0) {
        SelectRow(*lbGroupUsers, 0);
    }
    lbGroupUsersExit();
}

void TfrmOptions::btnGroupRemoveUserExit() {
    lbGroupUsersExit();
}

// Rebuilds the selected group's kMembersRole from the rows shown. With no group selected, the
// shown list is stored nowhere.
void TfrmOptions::lbGroupUsersExit() {
    QListWidgetItem* group = SelectedItem(*lbGroups);
    if (group == nullptr) {
        return;
    }
    QStringList members;
    for (int i = 0; i < lbGroupUsers->count(); ++i) {
        members << lbGroupUsers->item(i)->text();
    }
    group->setData(kMembersRole, members);
}

// The sender picks the edit that is filled; any other sender leaves every edit unchanged.
void TfrmOptions::SelectUserClick(QObject* sender) {
    TfrmObjectSelect picker(this);
    picker.setWindowTitle(QStringLiteral("Select a User"));
    for (int row = 0; row < lvUsers->rowCount(); ++row) {
        picker.lbObjects->addItem(Q(RowKey(*lvUsers, row)));
    }
    if (picker.exec() != QDialog::Accepted) {
        return;
    }
    const QListWidgetItem* chosen = SelectedItem(*picker.lbObjects);
    if (chosen == nullptr) {
        return;
    }
    if (sender == sbtnFTPUsers) {
        edtFTPUserName->setText(chosen->text());
    } else if (sender == sbtnRealmUser) {
        edtRealmUser->setText(chosen->text());
    } else if (sender == sbtnRemoteUser) {
        edtRemoteUser->setText(chosen->text());
    }
}

void TfrmOptions::SelectGroupClick(QObject* sender) {
    TfrmObjectSelect picker(this);
    picker.setWindowTitle(QStringLiteral("Select a Group"));
    for (int i = 0; i < lbGroups->count(); ++i) {
        picker.lbObjects->addItem(lbGroups->item(i)->text());
    }
    if (picker.exec() != QDialog::Accepted) {
        return;
    }
    const QListWidgetItem* chosen = SelectedItem(*picker.lbObjects);
    if (chosen == nullptr) {
        return;
    }
    // A group name goes into the same edits that SelectUserClick fills with a user name.
    if (sender == sbtnRealmGroup) {
        edtRealmUser->setText(chosen->text());
    } else if (sender == sbtnRemoteGroup) {
        edtRemoteUser->setText(chosen->text());
    }
}

} // namespace Corvantis
