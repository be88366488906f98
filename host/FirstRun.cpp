#include "host/FirstRun.h"

#include "platform/Registry.h"

#include <string>

namespace Corvantis {

void FirstRunSetup(TSettings& settings, TIniFile& iniFile, const std::function<void()>& welcome) {
    TRegistry registry;
    if (!registry.OpenKey(kRegistryKey, true)) {
        return;
    }
    if (registry.ReadBool(kFirstStartupValue).has_value()) {
        return;
    }
    if (welcome) {
        welcome();
    }
    const std::string samples = settings.DocRoot + "/samples/";
    settings.SSIDirectoriesList.Add(samples);
    iniFile.WriteString("SSI Directories", samples, "");
    const std::string images = settings.ProgramDir + "/sysimages/";
    settings.AliasList.AddPair("/sysimages/", images);
    iniFile.WriteString("Alias", "/sysimages/", images);
    const std::string help = settings.ProgramDir + "/syshelp/";
    settings.AliasList.AddPair("/syshelp/", help);
    iniFile.WriteString("Alias", "/syshelp/", help);
    // The mark comes last, so that a start whose entries could not all be written runs the
    // first-run setup again next time.
    registry.WriteBool(kFirstStartupValue, false);
}

} // namespace Corvantis
