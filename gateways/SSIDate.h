#pragma once
/// The date patterns of the server-side include processor: the pattern language that
/// "config timefmt" builds and flastmod writes with, and the conversion of a strftime-style
/// "%" format into that language. Day and month names and the date and time forms are fixed
/// English ones (US forms: 12/14/2026, 3:30 PM, 3:30:07 PM), whatever the machine's locale.

#include "core/Misc.h"

#include <string>
#include <string_view>

namespace Corvantis {

/// The pattern flastmod uses until a config timefmt changes it.
inline constexpr std::string_view kDefaultSSITimeFmt = "ddd, dd mmm yyyy hh:nn:ss \"GMT\"";

/// `value` written with `pattern`, read from left to right, letters without regard to case:
/// d dd ddd dddd ddddd (day, two-digit day, short and long day name, short date), m mm mmm mmmm
/// (month, or the minute right after an hour token; short and long month name), yy yyyy, h hh,
/// n nn, s ss, t tt (short and long time), c (short date and long time), am/pm, quoted text,
/// "/" and ":"; anything else as itself. An hour counts from 1 to 12 when the first "a" after it
/// begins "am/pm", else from 0 to 23. A value outside the years 1 to 9999 is written as 0.
[[nodiscard]] std::string FormatSSIDate(std::string_view pattern, TDateTime value);

/// The pattern of a strftime-style format such as "%d.%m.%Y": every "%" and the letter after it
/// become their pattern, every other character is kept as it is (a pattern letter stays one).
[[nodiscard]] std::string SSITimePattern(std::string_view format);

} // namespace Corvantis
