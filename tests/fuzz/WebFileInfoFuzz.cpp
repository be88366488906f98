// The product page reader, the date reader and the version comparison on any input. The whole
// input is the page; its first line doubles as a date text, and the text before and after its
// first NUL-free "|" as two versions.

#include "update/WebFileInfo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool HoldsLineEndOrQuote(std::string_view value) {
    return value.find_first_of("\r\n\"") != std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const Corvantis::TWfiPageValues values =
        Corvantis::ParseInfoPageText(input, Corvantis::ProductPageTags());
    for (const std::string* value :
         {&values.ProductName, &values.ProductReadMe, &values.ProductReadMeExt, &values.ProductVersion,
          &values.ProductDateStr, &values.ProductAuthor, &values.ProductAuthorEMail, &values.DownloadURL,
          &values.RedirectURL, &values.RunParams}) {
        if (HoldsLineEndOrQuote(*value) || value->size() > input.size()) {
            std::abort();
        }
    }
    if (!values.ProductReadMeExt.empty()) {
        std::abort(); // the product page's own tags leave the external read-me unnamed
    }

    const std::string_view firstLine = input.substr(0, input.find_first_of("\r\n"));
    // A product date is none (0) or a whole day of the years 1 to 9999: days before 30 December
    // 1899 count as negative and are as valid as later ones ("Jan 05, 0020").
    const Corvantis::TDateTime date =
        Corvantis::ParseProductDate(firstLine, Corvantis::TWfiDateFormat::wfidDFSDate);
    static const Corvantis::TDateTime firstDay = Corvantis::EncodeDateTime(1, 1, 1, 0, 0, 0);
    static const Corvantis::TDateTime lastDay = Corvantis::EncodeDateTime(9999, 12, 31, 0, 0, 0);
    if ((date != 0 && (date < firstDay || date > lastDay || date != std::floor(date))) ||
        Corvantis::ParseProductDate(firstLine, Corvantis::TWfiDateFormat::wfidNone) != 0) {
        std::abort();
    }

    const auto bar = input.find('|');
    const std::string_view a = input.substr(0, bar);
    const std::string_view b = bar == std::string_view::npos ? std::string_view() : input.substr(bar + 1);
    for (const auto format :
         {Corvantis::TWfiVersionFormat::wfivBuildNumber, Corvantis::TWfiVersionFormat::wfivSimpleString}) {
        // Newer is a strict order: never both ways, never against itself.
        if ((Corvantis::IsNewerVersion(a, b, format) && Corvantis::IsNewerVersion(b, a, format)) ||
            Corvantis::IsNewerVersion(a, a, format)) {
            std::abort();
        }
    }

    const std::string name = Corvantis::UpdateFileNameOf(input);
    if (name.size() > 1000 || name.find('/') != std::string::npos) {
        std::abort();
    }
    return 0;
}
