#include "platform/ErrorSink.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace Corvantis {

namespace {

/// The message of the error being handled.
std::string CaughtErrorText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an error that is no standard exception";
    }
}

void WriteReport(std::string_view program, std::string_view serving, std::string_view error) {
    std::string line;
    line.append(program).append(": error serving ").append(serving).append(": ").append(error).append("\n");
    // A standard error that is gone leaves nobody to tell.
    std::fwrite(line.data(), 1, line.size(), stderr); // NOLINT(cert-err33-c)
}

} // namespace

TErrorSink StandardErrorSink(std::string program) {
    return [program = std::move(program)](std::string_view serving, std::string_view error) {
        WriteReport(program, serving, error);
    };
}

void ReportError(const TErrorSink& sink, std::string_view serving, std::string_view error) noexcept {
    try {
        if (sink) {
            sink(serving, error);
        } else {
            WriteReport("corvantis", serving, error);
        }
    } catch (...) {
        // Not even the report could be made (no memory for its text): nothing is left to tell it.
    }
}

void ReportCaughtError(const TErrorSink& sink, std::string_view serving) noexcept {
    try {
        ReportError(sink, serving, CaughtErrorText());
    } catch (...) {
        // No memory for the error's text: nothing is left to tell it.
    }
}

} // namespace Corvantis
