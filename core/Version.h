#pragma once
/// The product's version, the one text behind the HTTP server name ("ODY Corvantis/0.52 BETA"),
/// the about box ("Version 0.52 BETA") and the main window's title ("Corvantis - 0.52 BETA").
/// A macro, so that each of them is one string literal joined at compile time.

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): joined with other literals at compile time
#define CORVANTIS_VERSION "0.52 BETA"
