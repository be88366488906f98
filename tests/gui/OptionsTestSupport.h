#pragma once
/// What the configuration dialog's tests share: the settings files they start from, the
/// differences of two files, and acting on the dialog's controls as a user would.

#include "core/Passwords.h"
#include "core/SaveSettings.h"
#include "core/Settings.h"
#include "options/ListEditor.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Corvantis::Test {

/// The program folder the dialog's tests load their files for.
inline const std::string kProgramDir = "/opt/Corvantis";

/// The settings a file gives.
inline TSettings LoadText(const std::string& text) {
    return SettingsFromDocument(TIniDocument::Parse(text), kProgramDir);
}

/// A file as a save writes it, with a value other than the default in many keys and every list filled.
inline std::string BaseFile() {
    static const std::string text = [] {
        TSettings s = LoadText("");
        s.ServerPort = 8080;
        s.IPAddress = "127.0.0.1";
        s.RemoteUser = "admins";
        s.HTTPLogFileName = "/var/log/Corvantis/access.log";
        s.FTPLogFileName = "/var/log/Corvantis/ftp.log";
        s.Redirect404File = "/srv/www/404.html";
        s.AnonymousHomeDirectory = "/srv/ftp/Pub/";
        s.FTPPort = 2121;
        s.AddressSecurityList = {"/private/=10.0.0."};
        s.AliasList = {"/sysimages/=/opt/Corvantis/sysimages/"};
        s.UsersList = {"ann=" + HashPassword("Ann's Pw"), "bob=" + HashPassword("bob")};
        s.RealmsList = {"ann=/private/", "staff=/intranet/"};
        s.FTPUsersList = {"ann=/srv/ftp/Ann/"};
        s.SSIDirectoriesList = {"/opt/Corvantis/docs/samples/"};
        s.GroupsList = {{"admins", {"ann"}}, {"Staff", {"ann", "bob"}}};
        TIniDocument document = TIniDocument::Parse("; Corvantis\r\n");
        EXPECT_TRUE(WriteSettings(document, s));
        return document.Text();
    }();
    return text;
}

/// The lines that differ: "-[Section] line" for each line gone, "+[Section] line" for each new one.
inline std::vector<std::string> Diff(const std::string& before, const std::string& after) {
    const auto lines = [](const std::string& text) {
        std::multiset<std::string> set;
        TStringList list;
        list.SetText(text);
        std::string section;
        for (const auto& line : list) {
            if (!line.empty() && line.front() == '[') {
                section = line;
            } else if (!line.empty()) {
                set.insert(section + " " + line);
            }
        }
        return set;
    };
    const auto a = lines(before);
    const auto b = lines(after);
    std::vector<std::string> gone;
    std::vector<std::string> added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    std::vector<std::string> diff;
    for (const auto& line : gone) {
        diff.push_back("-" + line);
    }
    for (const auto& line : added) {
        diff.push_back("+" + line);
    }
    return diff;
}

template <typename T> T& Find(QWidget& parent, const char* name) {
    auto* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr) {
        throw std::runtime_error(std::string("no control ") + name);
    }
    return *found;
}

inline void Click(QWidget& parent, const char* name) {
    QTest::mouseClick(&Find<QAbstractButton>(parent, name), Qt::LeftButton);
}

inline void Type(QWidget& parent, const char* name, const std::string& text) {
    auto& edit = Find<QLineEdit>(parent, name);
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, QString::fromStdString(text));
}

/// Clicks the row of the list view (the first column's cell).
inline void ClickRow(QTableWidget& view, int row) {
    const QRect cell = view.visualItemRect(view.item(row, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
}

inline std::vector<std::string> Rows(const QTableWidget& view) {
    std::vector<std::string> rows;
    for (int row = 0; row < view.rowCount(); ++row) {
        rows.push_back(RowKey(view, row) + (view.columnCount() > 1 ? "|" + RowValue(view, row) : ""));
    }
    return rows;
}

inline std::vector<std::string> Names(const QListWidget& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.count(); ++i) {
        names.push_back(list.item(i)->text().toStdString());
    }
    return names;
}

inline void SelectName(QListWidget& list, const std::string& name) {
    const auto found = list.findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << name;
    list.setCurrentItem(found.front());
}

} // namespace Corvantis::Test
