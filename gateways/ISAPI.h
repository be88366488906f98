/* The ISAPI 2.0 extension interface as this server offers it: the control block handed to
 * HttpExtensionProc, the version record, the server's four callbacks and the HSE_* codes.
 * Plain C, usable from C and C++. An extension library is an ELF shared object (its file name keeps
 * the ".dll" marker) exporting, with C linkage, GetExtensionVersion, HttpExtensionProc and
 * optionally TerminateExtension. A callback that fails because a buffer is too small sets errno to
 * ERROR_INSUFFICIENT_BUFFER. */
#ifndef CORVANTIS_GATEWAYS_ISAPI_H
#define CORVANTIS_GATEWAYS_ISAPI_H

#include <errno.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int BOOL;
typedef void* HCONN;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define HSE_VERSION_MAJOR 2
#define HSE_VERSION_MINOR 0
/* A version number: the major version in the upper 16 bits, the minor one in the lower 16. */
#define HSE_MAKE_VERSION(major, minor) ((((major)&0xFFFFu) << 16) | ((minor)&0xFFFFu))
#define HSE_VERSION HSE_MAKE_VERSION(HSE_VERSION_MAJOR, HSE_VERSION_MINOR)

#define HSE_LOG_BUFFER_LEN 80
#define HSE_MAX_EXT_DLL_NAME_LEN 256

/* Results of HttpExtensionProc. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* Request codes of ServerSupportFunction. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1
#define HSE_REQ_SEND_URL 2
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4

/* Flags of TerminateExtension. */
#define HSE_TERM_ADVISORY_UNLOAD 1
#define HSE_TERM_MUST_UNLOAD 2

/* The errno value of a callback whose buffer is too small for the answer. */
#define ERROR_INSUFFICIENT_BUFFER ENOBUFS

/* What GetExtensionVersion reports: the interface version it was built for and a description. */
typedef struct HSE_VERSION_INFO {
    DWORD dwExtensionVersion;
    char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

/* The server's callbacks; each answers TRUE or FALSE. */
typedef BOOL (*PFN_GETSERVERVARIABLE)(HCONN hConn, char* lpszVariableName, void* lpvBuffer, DWORD* lpdwSize);
typedef BOOL (*PFN_WRITECLIENT)(HCONN ConnID, void* Buffer, DWORD* lpdwBytes, DWORD dwReserved);
typedef BOOL (*PFN_READCLIENT)(HCONN ConnID, void* lpvBuffer, DWORD* lpdwSize);
typedef BOOL (*PFN_SERVERSUPPORTFUNCTION)(HCONN hConn, DWORD dwHSERequest, void* lpvBuffer, DWORD* lpdwSize,
                                          DWORD* lpdwDataType);

/* One request as the extension sees it. The texts and the body bytes stay valid until
 * HttpExtensionProc returns. */
typedef struct EXTENSION_CONTROL_BLOCK {
    DWORD cbSize;           /* sizeof(EXTENSION_CONTROL_BLOCK) */
    DWORD dwVersion;        /* HSE_VERSION */
    HCONN ConnID;           /* the request, for the callbacks */
    DWORD dwHttpStatusCode; /* 200 at the call; the extension sets the status it sent */
    char lpszLogData[HSE_LOG_BUFFER_LEN];
    char* lpszMethod;
    char* lpszQueryString;
    char* lpszPathInfo;
    char* lpszPathTranslated;
    DWORD cbTotalBytes; /* the whole request body */
    DWORD cbAvailable;  /* the body bytes already in lpbData; ReadClient gives the rest */
    unsigned char* lpbData;
    char* lpszContentType;
    PFN_GETSERVERVARIABLE GetServerVariable;
    PFN_WRITECLIENT WriteClient;
    PFN_READCLIENT ReadClient;
    PFN_SERVERSUPPORTFUNCTION ServerSupportFunction;
} EXTENSION_CONTROL_BLOCK;

/* The entry points an extension library exports. */
typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL (*PFN_TERMINATEEXTENSION)(DWORD dwFlags);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTIS_GATEWAYS_ISAPI_H */
