#pragma once
/// The numbers of the messages the servers and the second program instance deliver to the main
/// window. The main window receives them as its own events; the numbers are kept so that every
/// sender and receiver names the same message.

#include <cstdint>

namespace Corvantis {

/// The first number free for the program's own messages.
inline constexpr std::uint32_t WM_USER = 0x0400;

/// Text of the HTTP log for the HTTP log page.
inline constexpr std::uint32_t WM_HTTPLOG = WM_USER + 1;
/// Text of the FTP log for the FTP log page.
inline constexpr std::uint32_t WM_FTPLOG = WM_USER + 2;
/// A second start of the program asks the running one to show itself.
inline constexpr std::uint32_t WM_SHOWINSTANCE = WM_USER + 4;
/// Start the FTP server.
inline constexpr std::uint32_t WM_STARTFTP = WM_USER + 5;
/// Start the HTTP server.
inline constexpr std::uint32_t WM_STARTHTTP = WM_USER + 6;
/// Start the remote administration server.
inline constexpr std::uint32_t WM_STARTADMIN = WM_USER + 7;
/// A command of the remote administration (WParam 0 start HTTP, 1 stop HTTP, 2 start FTP,
/// 3 stop FTP, 4 restart both servers).
inline constexpr std::uint32_t WM_ADMINACTION = WM_USER + 8;

} // namespace Corvantis
