#pragma once
/// The remote administration site as text: every page and reply of the site, the choice of the
/// page by the request's address, the login check and the test that a command comes from the
/// site's own pages. Pure: no sockets, no clock, no settings of its own.

#include "core/Globals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Corvantis {

/// The operations the site asks the main window for, as the WParam of WM_ADMINACTION.
enum class TAdminAction : int {
    StartHTTP = 0,
    StopHTTP = 1,
    StartFTP = 2,
    StopFTP = 3,
    RestartServers = 4, ///< both servers, from either restart button
};

/// The operation a WM_ADMINACTION's WParam asks for; none for a value outside 0 to 4.
[[nodiscard]] constexpr std::optional<TAdminAction> AdminActionOf(std::intptr_t wParam) {
    if (wParam < static_cast<int>(TAdminAction::StartHTTP) ||
        wParam > static_cast<int>(TAdminAction::RestartServers)) {
        return std::nullopt;
    }
    return static_cast<TAdminAction>(wParam);
}

/// Whether each server runs, as the status page shows it, and why the last start of each failed
/// (empty when it did not fail or the server was stopped since): the page tells a stopped server's.
struct TServerStates {
    bool HTTPRunning = false;
    bool FTPRunning = false;
    std::string HTTPNotStarted = {};
    std::string FTPNotStarted = {};
};

/// The reply header of every page ("HTTP/1.0 200 OK", the content type and "Expires: 0").
[[nodiscard]] std::string AdminPageHeader();

/// The script that loads `address` after `delayMs`: into the main frame when `target` is
/// "parent.MAIN_FRAME.", into the window itself when it is empty.
[[nodiscard]] std::string AdminScript(std::string_view target, std::string_view address, int delayMs);

/// The page a command answers with: `message`, then `address` in the main frame after `delayMs`.
[[nodiscard]] std::string BuildWaitPage(std::string_view address, std::string_view message, int delayMs);

/// The reply to a request without valid credentials, up to the pause before its last line end.
[[nodiscard]] std::string AuthRequiredText();

/// The page that sends the browser on to the frame set at once.
[[nodiscard]] std::string RootRedirectPage();
/// The frame set of the head, the navigation tree and the main frame.
[[nodiscard]] std::string FramesetPage();
/// The head frame; `currentTime` is the local time as DateTimeToHTTPDate gives it.
[[nodiscard]] std::string HeadFramePage(std::string_view currentTime);
/// The navigation tree for `rest` (the address after "/NavFrame"): all sections closed when empty,
/// one open for "/Server", "/HTTPServer" or "/FTPServer", else the 404 page.
[[nodiscard]] std::string NavFramePage(std::string_view rest);
/// The main frame for `rest` (the address after "/MainFrame").
[[nodiscard]] std::string MainFramePage(std::string_view rest, const TServerStates& states);
/// The "Server" section's page: the status page with its buttons when `rest` is empty.
[[nodiscard]] std::string ServerPage(std::string_view rest, const TServerStates& states);
[[nodiscard]] std::string HTTPServerPage(std::string_view rest);
[[nodiscard]] std::string FTPServerPage(std::string_view rest);

/// What the site answers to an admitted request for `url` (as on the request line, query
/// included, not decoded): the reply text, and for a command the operation it asks for.
struct TAdminAnswer {
    std::string Text;
    std::optional<TAdminAction> Action;
};
[[nodiscard]] TAdminAnswer AnswerAdminRequest(std::string_view url, const TServerStates& states,
                                              std::string_view currentTime);

/// True when `user` with `password` may log in: `RemoteUser` names that user (letter case
/// counting), or a group of which the user is a member; the password is tested against the
/// user's line of `UsersList` (found without regard to case) with PasswordMatches. An empty
/// `RemoteUser`, user name or password, or a group without members, admits nobody.
[[nodiscard]] bool AdminCredentialsPass(const TSettings& settings, std::string_view user,
                                        std::string_view password);

/// The request line and header lines of the received bytes `received`: its lines (each ended by
/// CR LF, CR or LF; a NUL ends the text) from the first one that is not empty up to the next
/// empty line, each followed by CR LF. Nothing after that empty line, such as a request body, is
/// ever part of it.
[[nodiscard]] std::string RequestHead(std::string_view received);

/// True when the header lines `headLines` hold an Authorization line as the request parser reads
/// one (its first word, in any case, is "Authorization:"): the request offers a login to check.
[[nodiscard]] bool PresentsCredentials(const TStringList& headLines);

/// The value of the first of `lines` named `name` ("Host" for "Host: ..."), the name's case
/// ignored, without blanks around it; empty when there is none.
[[nodiscard]] std::string RequestHeaderValue(const TStringList& lines, std::string_view name);

/// True when a command request comes from the site's own pages: the request's `host` line names
/// the port the site listens on (`sitePort`), and its `referer` begins with "http://" + host,
/// followed by "/" or nothing. A page elsewhere that sends the browser to a command address does
/// not pass.
[[nodiscard]] bool CommandFromOwnSite(std::string_view host, std::string_view referer, int sitePort);

} // namespace Corvantis
