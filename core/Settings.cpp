/*
 * Ties every settings key to a TSettings member through two constant tables and loads the settings
 * through them. kSettings holds the scalars with their sections, keys and typed defaults; kLists
 * holds the list sections with their line forms. SettingsTable and SettingsListsTable hand the
 * same rows to the save code, so load and save walk one set of keys. SettingsFromDocument reads
 * the scalars, replaces values the servers cannot run with, reads the lists and the groups, and
 * falls back to the built-in MIME table. LoadSettings reads the file first, then clears the
 * password cache before building the settings from it.
 */
#include "core/Settings.h"

#include "core/Passwords.h"

#include <algorithm>
#include <array>

namespace Corvantis {

namespace {

using S = TSettings;

// Each row is a section, a key, a member pointer and a default. The default must hold the member's
// own type (bool, int or string), since SettingsFromDocument reads it with std::get and a mismatch
// throws std::bad_variant_access. Keys repeat across sections (Port), so a setting is known by its
// pair. Rows marked ProgramDir put the program folder in front of their default: "/docs" with
// "/srv/app" gives "/srv/app/docs".
constexpr std::array kSettings{
    TSettingDef{"Server", "StartMinimized", &S::StartMinimized, false},
    TSettingDef{"Server", "Port", &S::ServerPort, 80},
    TSettingDef{"Server", "AutoStartHttp", &S::AutoStartHttp, false},
    TSettingDef{"Server", "AutoStartFTP", &S::AutoStartFTP, false},
    TSettingDef{"Server", "IP Address", &S::IPAddress, "-1"},
    TSettingDef{"File Cache", "Cache Enabled", &S::CacheEnabled, true},
    TSettingDef{"File Cache", "Max Cache Size", &S::MaxCacheSize, 2048},
    TSettingDef{"File Cache", "Cache Timeout", &S::CacheTimeout, 3600},
    TSettingDef{"ISAPI", "ISAPI Dir", &S::ISAPIDir, "/scripts/", TDefaultBase::ProgramDir},
    TSettingDef{"ISAPI", "ISAPI Alias", &S::ISAPIAlias, "/scripts/"},
    TSettingDef{"HTML", "DocRoot", &S::DocRoot, "/docs", TDefaultBase::ProgramDir},
    TSettingDef{"HTML", "DefaultDoc", &S::DefaultDoc, "index.html index.htm default.html default.htm"},
    TSettingDef{"HTML", "BrowseDirectories", &S::BrowseDirectories, true},
    TSettingDef{"HTML", "Table Layout", &S::TableLayout, true},
    TSettingDef{"Threads", "CacheSize", &S::CacheSize, 5},
    TSettingDef{"Threads", "MaxThreads", &S::MaxThreads, 8},
    TSettingDef{"Threads", "Priority", &S::Priority, 1},
    TSettingDef{"Security", "Use Address Security", &S::UseAddressSecurity, false},
    TSettingDef{"Security", "Use Realm Security", &S::UseRealmSecurity, false},
    TSettingDef{"Security", "Remote User", &S::RemoteUser, ""},
    TSettingDef{"Security", "Enable Remote Admin", &S::EnableRemoteAdmin, false},
    TSettingDef{"Logging", "HTTP Log To Window", &S::HTTPLogToWindow, true},
    TSettingDef{"Logging", "HTTP Refresh Interval", &S::HTTPRefreshInterval, 1000},
    TSettingDef{"Logging", "HTTP Log To File", &S::HTTPLogToFile, false},
    TSettingDef{"Logging", "HTTP LogFile Name", &S::HTTPLogFileName, ""},
    TSettingDef{"Logging", "HTTP Max Windows Lines", &S::HTTPMaxWindowsLines, 500},
    TSettingDef{"Logging", "FTP Log To Window", &S::FTPLogToWindow, true},
    TSettingDef{"Logging", "FTP Refresh Interval", &S::FTPRefreshInterval, 1000},
    TSettingDef{"Logging", "FTP Max Window Lines", &S::FTPMaxWindowLines, 1000},
    TSettingDef{"Logging", "FTP Log To File", &S::FTPLogToFile, false},
    TSettingDef{"Logging", "FTP LogFile Name", &S::FTPLogFileName, ""},
    TSettingDef{"Error", "404 Redirect Enable", &S::Redirect404Enable, false},
    TSettingDef{"Error", "404 Redirect File", &S::Redirect404File, ""},
    TSettingDef{"FTP", "Anonymous Login", &S::AnonymousLogin, false},
    TSettingDef{"FTP", "Anonymous Home Directory", &S::AnonymousHomeDirectory, ""},
    TSettingDef{"FTP", "Port", &S::FTPPort, 21},
    TSettingDef{"Remote Admin", "Port", &S::RemoteAdminPort, 34010},
    TSettingDef{"SSI", "Enable SSI", &S::EnableSSI, true},
    TSettingDef{"SSI", "SSI Subfolders", &S::SSISubfolders, true},
    TSettingDef{"SSI", "SSI Extentions", &S::SSIExtentions, ".shtml .shtm"},
    TSettingDef{"CGI", "CGI Alias", &S::CGIAlias, "/scripts/"},
    TSettingDef{"CGI", "CGI Dir", &S::CGIDir, "/scripts/", TDefaultBase::ProgramDir},
    TSettingDef{"CGI", "Path to Perl", &S::PathToPerl, "/usr/bin/perl"},
    TSettingDef{"Update", "Home URL", &S::HomeURL, "https://halcyra.example/corvantis/"},
    TSettingDef{"Update", "Proxy Host", &S::ProxyHost, ""},
    TSettingDef{"Update", "Proxy Port", &S::ProxyPort, 80},
    TSettingDef{"Update", "Update Public Key", &S::UpdatePublicKey, ""},
};

// The form decides how the lines of a list map to keys: bare key names, name=value pairs, or realm
// rows with the row number in the key.
constexpr std::array kLists{
    TSettingsListDef{"MIME", &S::MIMEList, TListForm::NameValue},
    TSettingsListDef{"Address Security", &S::AddressSecurityList, TListForm::NameValue},
    TSettingsListDef{"Alias", &S::AliasList, TListForm::NameValue},
    TSettingsListDef{"Users", &S::UsersList, TListForm::NameValue},
    TSettingsListDef{"SSI Directories", &S::SSIDirectoriesList, TListForm::KeyNames},
    TSettingsListDef{"Realms", &S::RealmsList, TListForm::Realms},
    TSettingsListDef{"FTP Users", &S::FTPUsersList, TListForm::NameValue},
};

constexpr int kDefaultRefreshInterval = 1000;

// KeyNames sections are read as bare key names. The other forms read name=value lines and drop
// those whose value is empty, so an entry written with an empty value vanishes on the next load.
TStringList LoadList(const TIniDocument& document, const TSettingsListDef& def) {
    if (def.Form == TListForm::KeyNames) {
        return document.ReadSection(def.Section);
    }
    const TStringList lines = document.ReadSectionValues(def.Section);
    TStringList list;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
        std::string value = lines.ValueFromIndex(i);
        // A key written with an empty value stands for a removed entry (an empty password above all).
        if (value.empty()) {
            continue;
        }
        std::string name = lines.Name(i);
        if (def.Form == TListForm::Realms) {
            // Only the key carries the row number; a ":" in the URL path belongs to the path.
            if (const auto colon = name.find(':'); colon != std::string::npos) {
                // Only the text up to the first colon goes: the key "2:/a:b" gives the name
                // "/a:b".
                name.erase(0, colon + 1);
            }
        }
        list.AddPair(name, value);
    }
    return list;
}

} // namespace

std::span<const TSettingDef> SettingsTable() {
    // These are spans over the constexpr arrays, which live for the whole program, so callers may
    // keep them.
    return kSettings;
}

std::span<const TSettingsListDef> SettingsListsTable() {
    return kLists;
}

bool IsFixedSection(std::string_view name) {
    // Letter case is ignored: "server", "GROUPS" and "mime" are all fixed, so no group may take
    // such a name.
    const auto same = [name](const auto& def) { return SameText(name, def.Section); };
    return SameText(name, kGroupsSection) || std::ranges::any_of(kSettings, same) ||
           std::ranges::any_of(kLists, same);
}

const TStringList& BuiltInMIMETable() {
    // The table is built on the first call and kept. It becomes the MIME list only when the file
    // gives none.
    static const TStringList table{
        "ai=application/postscript",
        "aif=audio/aiff",
        "aifc=audio/aiff",
        "aiff=audio/aiff",
        "ani=application/x-navi-animation",
        "art=image/x-art",
        "adp=text/x-server-parsed-html",
        "au=audio/basic",
        "avi=video/x-msvideo",
        "bin=application/x-macbinary",
        "bmp=image/bmp",
        "css=text/css",
        "csv=application/csv",
        "dcr=application/x-director",
        "dir=application/x-director",
        "dp=application/commonground",
        "dxr=application/x-director",
        "elm=text/plain",
        "eml=text/plain",
        "exe=application/octet-stream",
        "gbt=text/plain",
        "gif=image/gif",
        "gz=application/x-compressed",
        "hqx=application/mac-binhex40",
        "htm=text/html",
        "html=text/html",
        "jfif=image/jpeg",
        "jpe=image/jpeg",
        "jpg=image/jpeg",
        "jpeg=image/jpeg",
        "js=application/x-javascript",
        "ls=application/x-javascript",
        "map=application/x-navimap",
        "mid=audio/x-midi",
        "midi=audio/x-midi",
        "mocha=application/x-javascript",
        "mov=video/quicktime",
        "mpe=video/mpeg",
        "mpeg=video/mpeg",
        "mpg=video/mpeg",
        "nvd=application/x-navidoc",
        "nvm=application/x-navimap",
        "pbm=image/x-portable-bitmap",
        "pdf=application/pdf",
        "pgm=image/x-portable-graymap",
        "pic=image/pict",
        "pict=image/pict",
        "pnm=image/x-portable-anymap",
        "ps=application/postscript",
        "qt=video/quicktime",
        "ra=audio/x-pn-realaudio",
        "ram=audio/x-pn-realaudio",
        "ras=image/x-cmu-raster",
        "rgb=image/x-rgb",
        "rtf=application/rtf",
        "sht=text/html",
        "shtml=text/html",
        "sit=application/x-stuffit",
        "snd=audio/basic",
        "sql=application/x-sql",
        "stl=application/x-navistyle",
        "tar=application/x-tar",
        "tcl=text/plain",
        "text=text/plain",
        "tgz=application/x-compressed",
        "tif=image/tiff",
        "tiff=image/tiff",
        "txt=text/plain",
        "xbm=image/x-xbitmap",
        "xpm=image/x-xpixmap",
        "vrml=x-world/x-vrml",
        "wav=audio/x-wav",
        "wrl=x-world/x-vrml",
        "z=application/x-compressed",
        "zip=application/x-zip-compressed",
    };
    return table;
}

std::string DefaultText(const TSettingDef& def, const std::string& programDir) {
    // Flags become "1" or "0", as SettingText writes them, so a default and a saved value read
    // back alike.
    if (const auto* flag = std::get_if<bool>(&def.Default)) {
        return *flag ? "1" : "0";
    }
    if (const auto* number = std::get_if<int>(&def.Default)) {
        return std::to_string(*number);
    }
    const std::string_view text = std::get<std::string_view>(def.Default);
    // Only string defaults take a base. The program folder is put in front as it stands, with no
    // separator added.
    return def.Base == TDefaultBase::ProgramDir ? programDir + std::string(text) : std::string(text);
}

std::string SettingText(const TSettingDef& def, const TSettings& settings) {
    // The kind of member pointer picks the text form; a string member is written unchanged.
    if (const auto* flag = std::get_if<bool TSettings::*>(&def.Field)) {
        return settings.**flag ? "1" : "0";
    }
    if (const auto* number = std::get_if<int TSettings::*>(&def.Field)) {
        return std::to_string(settings.**number);
    }
    return settings.*std::get<std::string TSettings::*>(def.Field);
}

TSettings SettingsFromDocument(const TIniDocument& document, const std::string& programDir) {
    TSettings settings;
    // ProgramDir has no row in the table: it comes from the caller and is never read from the
    // file.
    settings.ProgramDir = programDir;
    for (const auto& def : kSettings) {
        if (const auto* flag = std::get_if<bool TSettings::*>(&def.Field)) {
            // Each scalar falls back to its table default when the file lacks its key; a string
            // falls back to its default with the program folder applied.
            settings.** flag = document.ReadBool(def.Section, def.Key, std::get<bool>(def.Default));
        } else if (const auto* number = std::get_if<int TSettings::*>(&def.Field)) {
            settings.** number = document.ReadInteger(def.Section, def.Key, std::get<int>(def.Default));
        } else {
            settings.*std::get<std::string TSettings::*>(def.Field) =
                document.ReadString(def.Section, def.Key, DefaultText(def, programDir));
        }
    }
    // Values the servers cannot run with: no connection thread at all, or a log timer that never
    // waits. Ports stay as loaded; a server refuses to start on an invalid one (ValidPort).
    if (settings.MaxThreads < 1) {
        // A MaxThreads of 0 or -3 becomes 1, and a refresh interval of 0 or below becomes 1000.
        settings.MaxThreads = 1;
    }
    if (settings.HTTPRefreshInterval <= 0) {
        settings.HTTPRefreshInterval = kDefaultRefreshInterval;
    }
    if (settings.FTPRefreshInterval <= 0) {
        settings.FTPRefreshInterval = kDefaultRefreshInterval;
    }

    for (const auto& def : kLists) {
        settings.*def.List = LoadList(document, def);
    }
    if (settings.MIMEList.Empty()) {
        // An empty MIME list takes the built-in table, whether the section is missing or every
        // value in it is empty. A later save of these settings then writes that table into the
        // file.
        settings.MIMEList = BuiltInMIMETable();
    }

    const TStringList groups = document.ReadSection(kGroupsSection);
    for (const auto& name : groups) {
        // A group's members live in the section of its name; one named like a section of the
        // program's own would read that section's keys as members.
        if (IsFixedSection(name)) {
            continue;
        }
        // The members are the key names of the group's own section; a group with no such section
        // gets no members.
        settings.GroupsList.push_back({name, document.ReadSection(name)});
    }
    return settings;
}

TSettings LoadSettings(const TIniFile& iniFile, const std::string& programDir) {
    // The file is read before the cache is cleared, so a read that throws leaves the remembered
    // logins as they were.
    const TIniDocument document = iniFile.ReadDocument();
    ClearPasswordCache();
    return SettingsFromDocument(document, programDir);
}

void SaveScalarSettings(TIniFile& iniFile, const TSettings& settings) {
    // One replacement of the file for all keys: a failure leaves none of them half saved.
    iniFile.Update([&settings](TIniDocument& document) {
        // all_of stops at the first key that cannot be written, and its false is what Update gets.
        // The lists are not touched here.
        return std::ranges::all_of(kSettings, [&](const TSettingDef& def) {
            return document.WriteString(def.Section, def.Key, SettingText(def, settings));
        });
    });
}

} // namespace Corvantis
