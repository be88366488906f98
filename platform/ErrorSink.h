#pragma once
/// Where the boundary of a unit of work (an HTTP request, an FTP command or transfer, an
/// administration request, a thread's body) reports an error it caught: once, with what was being
/// served. The host is given one; the programs write it to standard error.

#include <functional>
#include <string>
#include <string_view>

namespace Corvantis {

/// Receives one report: what was being served (for example "HTTP request GET /a from 10.0.0.1")
/// and the error caught. Called on any thread, never throws.
using TErrorSink = std::function<void(std::string_view serving, std::string_view error)>;

/// A sink that writes each report as one line "<program>: error serving <serving>: <error>" to
/// standard error, in one write so that the lines of several threads do not mix.
[[nodiscard]] TErrorSink StandardErrorSink(std::string program);

/// Reports `error` on `sink` (on standard error when it is empty) with what was being served.
/// Nothing escapes it.
void ReportError(const TErrorSink& sink, std::string_view serving, std::string_view error) noexcept;

/// For a catch block: reports the error being handled on `sink` (on standard error when it is
/// empty) with what was being served. Nothing escapes it.
void ReportCaughtError(const TErrorSink& sink, std::string_view serving) noexcept;

} // namespace Corvantis
