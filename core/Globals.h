#pragma once
/// The settings of the whole program: one field per key of "corvant.ini" named after its key,
/// the settings lists, and the program folder and host name. A load makes a new TSettings, which
/// the server host publishes whole; readers take the current snapshot from it once at the start of
/// a request, a login or a check and read only it, so a reload never changes what a reader in
/// progress sees.

#include "platform/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Corvantis {

/// One group of "[Groups]" with the member user names of its own section.
struct TGroup {
    std::string Name;
    TStringList GroupMembers;

    friend bool operator==(const TGroup&, const TGroup&) = default;
};

struct TSettings {
    // Not in the file.
    std::string ProgramDir; ///< the program's folder, without a final "/"
    std::string ServerName; ///< the local host name

    // [Server]
    bool StartMinimized = false;
    int ServerPort = 80;
    bool AutoStartHttp = false;
    bool AutoStartFTP = false;
    std::string IPAddress = "-1";
    // [File Cache]
    bool CacheEnabled = true;
    int MaxCacheSize = 2048; ///< kilobytes
    int CacheTimeout = 3600; ///< seconds; written by the dialog, read by nothing
    // [ISAPI]
    std::string ISAPIDir;
    std::string ISAPIAlias = "/scripts/";
    // [HTML]
    std::string DocRoot;
    std::string DefaultDoc = "index.html index.htm default.html default.htm";
    bool BrowseDirectories = true;
    bool TableLayout = true;
    // [Threads]
    int CacheSize = 5;
    int MaxThreads = 8;
    int Priority = 1;
    // [Security]
    bool UseAddressSecurity = false;
    bool UseRealmSecurity = false;
    std::string RemoteUser;
    bool EnableRemoteAdmin = false;
    // [Logging]
    bool HTTPLogToWindow = true;
    int HTTPRefreshInterval = 1000;
    bool HTTPLogToFile = false;
    std::string HTTPLogFileName;
    int HTTPMaxWindowsLines = 500;
    bool FTPLogToWindow = true;
    int FTPRefreshInterval = 1000;
    int FTPMaxWindowLines = 1000;
    bool FTPLogToFile = false;
    std::string FTPLogFileName;
    // [Error]
    bool Redirect404Enable = false;
    std::string Redirect404File;
    // [FTP]
    bool AnonymousLogin = false;
    std::string AnonymousHomeDirectory;
    int FTPPort = 21;
    // [Remote Admin]
    int RemoteAdminPort = 34010;
    // [SSI]
    bool EnableSSI = true;
    bool SSISubfolders = true;
    std::string SSIExtentions = ".shtml .shtm";
    // [CGI]
    std::string CGIAlias = "/scripts/";
    std::string CGIDir;
    std::string PathToPerl = "/usr/bin/perl";
    // [Update]
    std::string HomeURL = "https://halcyra.example/corvantis/"; ///< the product page of the update check
    std::string ProxyHost; ///< HTTP proxy of the update check; empty: none
    int ProxyPort = 80;
    std::string UpdatePublicKey; ///< Ed25519 key (64 hex digits) an update must be signed with

    // The lists, each in file order.
    TStringList MIMEList;            ///< extension=content type
    TStringList AddressSecurityList; ///< URL path=address text
    TStringList AliasList;           ///< URL alias=folder
    TStringList UsersList;           ///< user=stored password
    TStringList SSIDirectoriesList;  ///< folder
    TStringList RealmsList;          ///< user or group=URL path
    TStringList FTPUsersList;        ///< user=home folder
    std::vector<TGroup> GroupsList;

    /// The file cache's limit in bytes: MaxCacheSize × 1024, in 64 bits.
    [[nodiscard]] std::int64_t MaxCacheBytes() const {
        return static_cast<std::int64_t>(MaxCacheSize) * 1024;
    }

    friend bool operator==(const TSettings&, const TSettings&) = default;
};

using TSettingsSnapshot = std::shared_ptr<const TSettings>;

/// How a server thread gets the settings in effect from its host: called once per listen, accept
/// or request, never holding on to the result beyond it.
using TSettingsProvider = std::function<TSettingsSnapshot()>;

} // namespace Corvantis
