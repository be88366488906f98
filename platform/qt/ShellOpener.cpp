/*
 * ShellOpen turns a target into a URL, refuses one that is empty or starts with '-', picks an
 * opener from the BROWSER variable or else xdg-open, and starts it detached with the URL as its
 * only argument. The result tells apart no opener found from an opener that failed to start.
 */
#include "platform/qt/ShellOpener.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace Corvantis {

namespace {

// Only the text is lowered, and only A to Z, so `prefix` must be lowercase: "HTTPS:x" matches
// "https:".
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

/// The full path of `program` when it is an executable file (a path) or is found on PATH.
QString FindProgram(const QString& program) {
    if (program.isEmpty()) {
        return {};
    }
    // A name with a slash is taken as a path and checked in place, not searched on PATH.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}

} // namespace

std::string ShellTargetToURL(std::string_view target) {
    std::string result(target);
    if (StartsWithIgnoringCase(target, "http:") || StartsWithIgnoringCase(target, "https:")) {
        for (char& c : result) {
            if (c == '\\') {
                c = '/';
            }
        }
    }
    return result;
}

std::string ShellOpenerProgram() {
    const QString browser = qEnvironmentVariable("BROWSER");
    // With BROWSER set, its ':'-separated entries are tried in order and the first found wins;
    // when none is found the result is empty and xdg-open is not tried.
    if (!browser.isEmpty()) {
        for (const QString& entry : browser.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const QString found = FindProgram(entry.trimmed());
            if (!found.isEmpty()) {
                return found.toStdString();
            }
        }
        return {};
    }
    return FindProgram(QStringLiteral("xdg-open")).toStdString();
}

TShellResult ShellOpen(std::string_view target) {
    const std::string url = ShellTargetToURL(target);
    // A leading '-' could be read by the opener as an option rather than a target.
    if (url.empty() || url.front() == '-') {
        return TShellResult::Failed;
    }
    const std::string program = ShellOpenerProgram();
    if (program.empty()) {
        return TShellResult::NotFound;
    }
    const bool started =
        QProcess::startDetached(QString::fromStdString(program), QStringList{QString::fromStdString(url)});
    return started ? TShellResult::Ok : TShellResult::Failed;
}

} // namespace Corvantis
