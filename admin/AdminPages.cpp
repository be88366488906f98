/*
 * Builds every reply of the remote administration site as text and chooses one from a request's
 * address. AnswerAdminRequest is the entry point. It matches exact command addresses first, giving
 * a wait page and an action. Otherwise it tests address prefixes in order, which picks the frame
 * set, the head frame, the navigation tree or the main frame page, and any other address gets a
 * redirect. The login check and the request-reading helpers take everything they need from their
 * arguments. The constant tables hold all the data, so no call depends on an earlier one.
 */
#include "admin/AdminPages.h"

#include "core/Misc.h"
#include "core/Passwords.h"
#include "http/HTMLText.h"
#include "http/HTTPHeaders.h"
#include "platform/Text.h"

#include <array>
#include <span>

namespace Corvantis {

namespace {

// Line end used for the frame set's last line and for each line that RequestHead keeps.
constexpr std::string_view kCRLF = "\r\n";
// Prefix joined directly to "location.href" by AdminScript, so the trailing dot is needed; it lets
// a script in any frame move the main frame.
constexpr std::string_view kMainFrameTarget = "parent.MAIN_FRAME.";
/// The longest rest of an address a page takes.
constexpr std::size_t kMaxRest = 255;
/// How long a command's wait page stays before the server page is loaded again.
constexpr int kWaitPageDelayMs = 1500;

// One link under an open section: Key is the address part after "/MainFrame/<section>/", Label the
// text shown.
struct TNavPage {
    std::string_view Key;
    std::string_view Label;
};

// A section of the tree: Key forms both "/NavFrame/<Key>" and "/MainFrame/<Key>"; Pages views one
// of the namespace-scope arrays below, which outlive it.
struct TNavSection {
    std::string_view Key;
    std::string_view Title;
    std::span<const TNavPage> Pages;
};

// Each entry links to "/MainFrame/Server/<Key>", which ServerPage answers by echoing the rest,
// e.g. "SERVER: /Users".
constexpr std::array<TNavPage, 3> kServerPages = {{
    {"Users", "Users"},
    {"Groups", "Groups"},
    {"RemoteAdmin", "Remote Admin"},
}};
constexpr std::array<TNavPage, 11> kHTTPServerPages = {{
    {"Alias", "Alias"},
    {"Cache", "Cache"},
    {"Errors", "Error Redirection"},
    {"IPSecurity", "IP Security"},
    {"ISAPI-CGI", "ISAPI/CGI"},
    {"Logging", "Logging"},
    {"Mime", "MIME"},
    {"Network", "Network"},
    {"RealmSecurity", "Realm Security"},
    {"SSI", "SSI"},
    {"Startup-Misc", "Startup/Misc"},
}};
constexpr std::array<TNavPage, 2> kFTPServerPages = {{
    {"FTPLogging", "FTP Logging"},
    {"FTPUsers", "FTP Users"},
}};
// The order here is the order of the tree, and NavFramePage accepts exactly "/" + Key of one of
// these.
const std::array<TNavSection, 3> kNavSections = {{
    {"Server", "Server", kServerPages},
    {"HTTPServer", "HTTP Server", kHTTPServerPages},
    {"FTPServer", "FTP Server", kFTPServerPages},
}};

/// The text after `prefix`, at most kMaxRest characters.
std::string_view RestAfter(std::string_view text, std::string_view prefix) {
    // Callers check starts_with(prefix) first. For example, RestAfter("/MainFrame/Server",
    // "/MainFrame") gives "/Server"; anything past 255 characters is dropped silently.
    return text.substr(prefix.size()).substr(0, kMaxRest);
}

// No TARGET, so the link reloads the navigation frame itself with that section open.
std::string SectionLink(const TNavSection& section) {
    return "<A HREF=\"/NavFrame/" + std::string(section.Key) + "\">" + std::string(section.Title) +
           "</A><BR>";
}

// With null, every section is shown closed ("+"); otherwise the section with the same Key is shown
// open ("-") with its pages indented below it.
std::string NavTree(const TNavSection* open) {
    std::string page = AdminPageHeader() + "<HTML><BR><BR><PRE>";
    for (const TNavSection& section : kNavSections) {
        if (open == nullptr || section.Key != open->Key) {
            page += "+ " + SectionLink(section);
            continue;
        }
        page += "- " + SectionLink(section);
        for (const TNavPage& entry : section.Pages) {
            // Page links name MAIN_FRAME, so the tree stays while the page changes.
            page += "     <A HREF=\"/MainFrame/";
            page += section.Key;
            page += "/";
            page += entry.Key;
            page += "\" TARGET=\"MAIN_FRAME\">";
            page += entry.Label;
            page += "</A><BR>";
        }
    }
    page += "</PRE>";
    if (open != nullptr) {
        // Opening a section also shows that section's own page in the main frame.
        page += "<HTML><HEAD>" + AdminScript(kMainFrameTarget, "/MainFrame/" + std::string(open->Key), 0) +
                "</HEAD></HTML>";
    }
    page += "</HTML>";
    return page;
}

// Carries its own status line instead of AdminPageHeader, because the status here is 404.
std::string NotFoundPage() {
    return "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nExpires: 0\r\n\r\n"
           "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY><H1>404 Not Found</H1>"
           "The requested URL was not found on this server.<P>";
}

/// The stored password of `user` (its first line of UsersList, the name's case ignored).
std::optional<std::string> StoredPassword(const TSettings& settings, std::string_view user) {
    const auto index = settings.UsersList.IndexOfName(user);
    if (!index) {
        return std::nullopt;
    }
    // The value part of that UsersList line is the stored password handed to PasswordMatches.
    return settings.UsersList.ValueFromIndex(*index);
}

// An unknown user fails without PasswordMatches being called.
bool PasswordOf(const TSettings& settings, std::string_view user, std::string_view password) {
    const auto stored = StoredPassword(settings, user);
    return stored && PasswordMatches(*stored, password);
}

} // namespace

// Ends with the empty line, so callers append the body directly.
std::string AdminPageHeader() {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: 0\r\n\r\n";
}

// For example, target "parent.MAIN_FRAME.", address "/MainFrame/Server" and delay 0 give a script
// that sets parent.MAIN_FRAME.location.href to that address once the page loads.
std::string AdminScript(std::string_view target, std::string_view address, int delayMs) {
    std::string script = "<SCRIPT LANGUAGE=\"JavaScript\"> function mv() {";
    script += target;
    script += "location.href=\"";
    script += address;
    script += "\"} var timo = " + std::to_string(delayMs) + "; onLoad = setTimeout(\"mv()\",timo)</SCRIPT>";
    return script;
}

// The message shows for delayMs, then the main frame loads address.
std::string BuildWaitPage(std::string_view address, std::string_view message, int delayMs) {
    return AdminPageHeader() + "<HTML><HEAD>" + AdminScript(kMainFrameTarget, address, delayMs) + "</HEAD>" +
           std::string(message) + "</HTML>";
}

// The WWW-Authenticate line makes a browser ask for a user and password and retry with an
// Authorization line.
std::string AuthRequiredText() {
    return "HTTP/1.0 401 Forbidden\r\nWWW-Authenticate: BASIC Realm=\"/\"\r\nExpires: 0\r\n\r\n";
}

// An empty target moves the window itself, with no delay.
std::string RootRedirectPage() {
    return AdminPageHeader() + "<HTML><HEAD>" + AdminScript("", "/Main", 0) + "</HEAD></HTML>";
}

std::string FramesetPage() {
    // The head frame's name lacks its opening quote; the frames are addressed as MAIN_FRAME only.
    return AdminPageHeader() +
           "<HTML>"
           "  <FRAMESET rows=\"100, *\" BORDER=0>"
           "     <FRAME NAME=HEAD_FRAME\" src=\"/HeadFrame\" NORESIZE SCROLLING=\"NO\">"
           "     <FRAMESET cols=\"200, *\"  BORDER=0>"
           "       <FRAME  NAME=\"NAV_FRAME\" src=\"/NavFrame\" NORESIZE SCROLLING=\"no\">"
           "       <FRAME NAME=\"MAIN_FRAME\" src=\"/MainFrame\" NORESIZE SCROLLING=\"no\">"
           "     </FRAMESET>"
           "  </FRAMESET></HTML>" +
           std::string(kCRLF);
}

std::string HeadFramePage(std::string_view currentTime) {
    return AdminPageHeader() +
           "<HTML><HEAD><META HTTP-EQUIV=\"Pragma\" CONTENT=\"no-cache\">"
           "<TITLE>ODY Corvantis System Administration</TITLE></HEAD>"
           "<BODY bgcolor=#ffffff><TABLE width=* border=0 cellspacing=2 ALIGN=CENTER><TR ALIGN=LEFT><TD>"
           "<FONT SIZE=6 face=\"verdana,arial\"><B>ODY Corvantis</B></FONT><BR>"
           "<FONT SIZE=5 face=\"verdana,arial\"><I><B>System Administration</B></I></FONT><BR>"
           "<FONT face=\"verdana,arial\">Current Time: " +
           std::string(currentTime) + "</FONT></TD><TR></TABLE><BR><BR>";
}

// Only exact matches open a section: "/Server" (7 = 6 + 1 characters) opens Server, while
// "/Server/x" or "/server" gets the 404 page.
std::string NavFramePage(std::string_view rest) {
    if (rest.empty()) {
        return NavTree(nullptr);
    }
    for (const TNavSection& section : kNavSections) {
        if (rest.size() == section.Key.size() + 1 && rest.front() == '/' && rest.substr(1) == section.Key) {
            return NavTree(&section);
        }
    }
    return NotFoundPage();
}

// Prefixes only, so "/ServerX" reaches ServerPage with "X"; "/MainFrame" alone, the frame set's
// first address, gets "UNKNOWN: ".
std::string MainFramePage(std::string_view rest, TServerStates states) {
    if (rest.starts_with("/Server")) {
        return ServerPage(RestAfter(rest, "/Server"), states);
    }
    if (rest.starts_with("/HTTPServer")) {
        return HTTPServerPage(RestAfter(rest, "/HTTPServer"));
    }
    if (rest.starts_with("/FTPServer")) {
        return FTPServerPage(RestAfter(rest, "/FTPServer"));
    }
    return AdminPageHeader() + "UNKNOWN: ";
}

// Each button is a form without fields, so submitting it requests e.g. "/HTTPStop?", one of
// AnswerAdminRequest's command addresses.
std::string ServerPage(std::string_view rest, TServerStates states) {
    if (!rest.empty()) {
        return AdminPageHeader() + "SERVER: " + HTMLEscape(rest) + "</HTML>";
    }
    std::string page = AdminPageHeader();
    if (states.HTTPRunning) {
        page += "<P><P><B>HTTP Server: Running</B><FORM ACTION=\"/HTTPRestart\"><INPUT TYPE=submit "
                "VALUE=\"Restart HTTP Server\"></FORM><FORM ACTION=\"/HTTPStop\"><INPUT TYPE=submit "
                "VALUE=\"Stop HTTP Server\"></FORM><P>";
    } else {
        page += "<P><P><B>HTTP Server: Stopped</B><P><FORM ACTION=\"/HTTPStart\"><INPUT TYPE=submit "
                "VALUE=\"Start HTTP Server\"></FORM><P><BR><HR><BR>";
    }
    if (states.FTPRunning) {
        page += "<BR><BR><P><P><B>FTP Server: Running</B>"
                "<FORM ACTION=\"/FTPRestart\"><INPUT TYPE=submit VALUE=\"Restart FTP Server\"></FORM>"
                "<FORM ACTION=\"/FTPStop\"><INPUT TYPE=submit VALUE=\"Stop FTP Server\"></FORM><P>";
    } else {
        page += "<BR><BR><P><P><B>FTP Server: Stopped</B><P>"
                "<FORM ACTION=\"/FTPStart\"><INPUT TYPE=submit VALUE=\"Start FTP Server\"></FORM><P>";
    }
    page += "</HTML>";
    return page;
}

// Echoes the escaped rest after the header.
std::string HTTPServerPage(std::string_view rest) {
    return AdminPageHeader() + "HTTP: " + HTMLEscape(rest);
}

std::string FTPServerPage(std::string_view rest) {
    return AdminPageHeader() + "FTP: " + HTMLEscape(rest);
}

// Commands must match exactly: "/HTTPStart" without "?" falls through every prefix test and gets
// the redirect page.
TAdminAnswer AnswerAdminRequest(std::string_view url, TServerStates states, std::string_view currentTime) {
    struct TCommand {
        std::string_view URL;
        TAdminAction Action;
        std::string_view Message;
    };
    static constexpr std::string_view kStarted = "<B>Service is being started!</B><P>Please Wait...";
    static constexpr std::string_view kStopped = "<B>Service is being stopped!</B><P>Please Wait...";
    static constexpr std::string_view kRestarted = "<B>Service is being restarted!</B><P>Please Wait...";
    // The forms of the status page have no fields: a browser asks for the action address and "?".
    static constexpr std::array<TCommand, 6> kCommands = {{
        {"/HTTPStart?", TAdminAction::StartHTTP, kStarted},
        {"/HTTPStop?", TAdminAction::StopHTTP, kStopped},
        {"/HTTPRestart?", TAdminAction::RestartServers, kRestarted},
        {"/FTPStart?", TAdminAction::StartFTP, kStarted},
        {"/FTPStop?", TAdminAction::StopFTP, kStopped},
        {"/FTPRestart?", TAdminAction::RestartServers, kRestarted},
    }};
    for (const TCommand& command : kCommands) {
        if (url == command.URL) {
            // The wait page loads "/NavFrame/Server" into the main frame; that tree's own script
            // then sets parent.MAIN_FRAME, the same frame, to "/MainFrame/Server", so the status
            // page returns after 1500 ms.
            return {BuildWaitPage("/NavFrame/Server", command.Message, kWaitPageDelayMs), command.Action};
        }
    }
    if (url.starts_with("/NavFrame")) {
        return {NavFramePage(RestAfter(url, "/NavFrame")), std::nullopt};
    }
    if (url.starts_with("/MainFrame")) {
        return {MainFramePage(RestAfter(url, "/MainFrame"), states), std::nullopt};
    }
    if (url.starts_with("/HeadFrame")) {
        return {HeadFramePage(currentTime), std::nullopt};
    }
    // Must come after the "/MainFrame" test, since "/Main" is a prefix of it.
    if (url.starts_with("/Main")) {
        return {FramesetPage(), std::nullopt};
    }
    return {RootRedirectPage(), std::nullopt};
}

bool AdminCredentialsPass(const TSettings& settings, std::string_view user, std::string_view password) {
    const std::string& remoteUser = settings.RemoteUser;
    if (remoteUser.empty() || user.empty() || password.empty()) {
        return false;
    }
    bool namesGroup = false;
    bool groupHasMembers = false;
    // Several groups may carry the RemoteUser name; one with members is enough to pass this test.
    for (const TGroup& group : settings.GroupsList) {
        if (group.Name == remoteUser) {
            namesGroup = true;
            groupHasMembers = groupHasMembers || !group.GroupMembers.Empty();
        }
    }
    // A group without members admits nobody, not even a user who has the group's name.
    if (namesGroup && !groupHasMembers) {
        return false;
    }
    // The name is compared with letter case counting, while the password line is found without
    // regard to case.
    if (user == remoteUser && PasswordOf(settings, user, password)) {
        return true;
    }
    for (const TGroup& group : settings.GroupsList) {
        if (group.Name != remoteUser) {
            continue;
        }
        // Members are also compared with letter case counting; the first matching member whose
        // password passes admits the user.
        for (const std::string& member : group.GroupMembers) {
            if (member == user && PasswordOf(settings, user, password)) {
                return true;
            }
        }
    }
    return false;
}

// Empty lines before the request line are skipped. For example, "\r\nGET / HTTP/1.0\r\nHost:
// a\r\n\r\nbody" gives "GET / HTTP/1.0\r\nHost: a\r\n".
std::string RequestHead(std::string_view received) {
    TStringList lines;
    lines.SetText(received);
    std::string head;
    for (const std::string& line : lines) {
        if (!line.empty()) {
            head += line;
            head += kCRLF;
        } else if (!head.empty()) {
            break;
        }
    }
    return head;
}

// Returns at the first line whose parsed field name is Authorization in any letter case.
bool PresentsCredentials(const TStringList& headLines) {
    for (const std::string& line : headLines) {
        if (const auto field = SplitHeaderField(line); field && SameText(field->Name, "Authorization")) {
            return true;
        }
    }
    return false;
}

std::string RequestHeaderValue(const TStringList& lines, std::string_view name) {
    for (const std::string& line : lines) {
        const std::string_view text = line;
        const auto colon = text.find(':');
        if (colon == std::string_view::npos || !SameText(text.substr(0, colon), name)) {
            continue;
        }
        std::string_view value = text.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return {};
        }
        // The length counts from the untrimmed value's last non-blank character, minus the leading
        // blanks cut.
        value = value.substr(first, value.find_last_not_of(" \t") + 1 - first);
        return std::string(value);
    }
    return {};
}

bool CommandFromOwnSite(std::string_view host, std::string_view referer, int sitePort) {
    if (host.empty() || sitePort <= 0) {
        return false;
    }
    // The port a Host line names: after its last ":" (past an IPv6 address's "]"), 80 without one.
    int port = 80;
    const auto colon = host.find_last_of(':');
    const auto bracket = host.find_last_of(']');
    // In "[::1]" the last colon lies before "]", so the port stays 80; "host:" with nothing after
    // the colon fails to parse and is refused.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::optional<int> named = ParseInteger<int>(host.substr(colon + 1));
        if (!named) {
            return false;
        }
        port = *named;
    }
    if (port != sitePort) {
        return false;
    }
    // The comparison keeps letter case, so the referer must spell the host as the Host line does.
    const std::string site = "http://" + std::string(host);
    if (!referer.starts_with(site)) {
        return false;
    }
    return referer.size() == site.size() || referer[site.size()] == '/';
}

} // namespace Corvantis
