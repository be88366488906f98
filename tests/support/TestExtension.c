/* An ISAPI extension library for the tests. What it does is chosen by the request's query:
 *   (none)    a text/plain reply reporting the control block, a list of server variables and the
 *             whole request body (lpbData, then ReadClient until it gives 0 bytes)
 *   redirect  HSE_REQ_SEND_URL_REDIRECT_RESP to /moved.html
 *   status    HSE_REQ_SEND_RESPONSE_HEADER with "404 Not Found" and a header text ending in one CR LF
 *   nostatus  HSE_REQ_SEND_RESPONSE_HEADER without a status and with a header text ending in CR LF CR LF
 *   error     returns HSE_STATUS_ERROR without writing anything
 *   setcode   sets dwHttpStatusCode to 403 and returns HSE_STATUS_ERROR
 *   pending   keeps the ConnID and returns HSE_STATUS_PENDING
 *   late      calls every callback with the ConnID kept by "pending" and reports the answers
 *   small     asks for SERVER_NAME with a one-byte buffer and reports the answer
 *   counts    reports how often GetExtensionVersion and TerminateExtension ran
 * Built as several libraries: TEST_EXTENSION_VERSION gives the version it reports,
 * TEST_EXTENSION_REFUSE makes GetExtensionVersion answer FALSE, TEST_EXTENSION_NO_PROC leaves
 * HttpExtensionProc out. */
#include "gateways/ISAPI.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#ifndef TEST_EXTENSION_VERSION
#define TEST_EXTENSION_VERSION HSE_VERSION
#endif

#define EXPORT __attribute__((visibility("default")))

static atomic_int VersionCalls;
static atomic_int TerminateCalls;

EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) {
    atomic_fetch_add(&VersionCalls, 1);
    pVer->dwExtensionVersion = TEST_EXTENSION_VERSION;
    strncpy(pVer->lpszExtensionDesc, "Corvantis test extension", HSE_MAX_EXT_DLL_NAME_LEN - 1);
#ifdef TEST_EXTENSION_REFUSE
    return FALSE;
#else
    return TRUE;
#endif
}

/* How often GetExtensionVersion ran since the library was loaded: a fresh load starts at 0. */
EXPORT int TestExtensionVersionCalls(void) {
    return atomic_load(&VersionCalls);
}

EXPORT BOOL TerminateExtension(DWORD dwFlags) {
    if (dwFlags == HSE_TERM_MUST_UNLOAD) {
        atomic_fetch_add(&TerminateCalls, 1);
    }
    return TRUE;
}

#ifndef TEST_EXTENSION_NO_PROC

static _Atomic(HCONN) PendingConnection;

typedef struct TOutput {
    char Text[262144];
    size_t Length;
} TOutput;

static void Append(TOutput* out, const char* text, size_t length) {
    if (length > sizeof(out->Text) - out->Length) {
        length = sizeof(out->Text) - out->Length;
    }
    memcpy(out->Text + out->Length, text, length);
    out->Length += length;
}

static void AppendText(TOutput* out, const char* text) {
    Append(out, text, strlen(text));
}

static void AppendNumber(TOutput* out, const char* name, unsigned long value) {
    char line[128];
    snprintf(line, sizeof line, "%s=%lu\n", name, value);
    AppendText(out, line);
}

static void AppendField(TOutput* out, const char* name, const char* value) {
    AppendText(out, name);
    AppendText(out, "=");
    AppendText(out, value != NULL ? value : "(null)");
    AppendText(out, "\n");
}

static BOOL SendHeader(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* header) {
    DWORD size = status != NULL ? (DWORD)strlen(status) : 0;
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (void*)status, &size,
                                      (DWORD*)header);
}

static BOOL Write(EXTENSION_CONTROL_BLOCK* ecb, const TOutput* out) {
    DWORD size = (DWORD)out->Length;
    return ecb->WriteClient(ecb->ConnID, (void*)out->Text, &size, 0);
}

static const char* const kVariables[] = {"CONTENT_LENGTH",  "CONTENT_TYPE",    "GATEWAY_INTERFACE",
                                         "PATH_INFO",       "PATH_TRANSLATED", "QUERY_STRING",
                                         "REMOTE_ADDR",     "REMOTE_HOST",     "REMOTE_IDENT",
                                         "REQUEST_METHOD",  "SCRIPT_NAME",     "SERVER_NAME",
                                         "SERVER_PORT",     "SERVER_PROTOCOL", "SERVER_SOFTWARE",
                                         "HTTP_USER_AGENT", "HTTP_COOKIE",     "HTTP_REFERER",
                                         "REMOTE_USER",     "AUTH_TYPE",       "AUTH_PASS",
                                         "server_name",     "UNKNOWN"};

static void Report(EXTENSION_CONTROL_BLOCK* ecb, TOutput* out) {
    AppendNumber(out, "cbSize", ecb->cbSize);
    AppendNumber(out, "dwVersion", ecb->dwVersion);
    AppendNumber(out, "dwHttpStatusCode", ecb->dwHttpStatusCode);
    AppendField(out, "lpszMethod", ecb->lpszMethod);
    AppendField(out, "lpszQueryString", ecb->lpszQueryString);
    AppendField(out, "lpszPathInfo", ecb->lpszPathInfo);
    AppendField(out, "lpszPathTranslated", ecb->lpszPathTranslated);
    AppendField(out, "lpszContentType", ecb->lpszContentType);
    AppendNumber(out, "cbTotalBytes", ecb->cbTotalBytes);
    AppendNumber(out, "cbAvailable", ecb->cbAvailable);
    for (size_t i = 0; i < sizeof kVariables / sizeof kVariables[0]; ++i) {
        char value[4096];
        DWORD size = sizeof value;
        if (ecb->GetServerVariable(ecb->ConnID, (char*)kVariables[i], value, &size)) {
            AppendField(out, kVariables[i], value);
        } else {
            AppendField(out, kVariables[i], "(none)");
        }
    }
    AppendText(out, "body=");
    Append(out, (const char*)ecb->lpbData, ecb->cbAvailable);
    for (int reads = 0; reads < 100000; ++reads) {
        char piece[1000];
        DWORD size = sizeof piece;
        if (!ecb->ReadClient(ecb->ConnID, piece, &size) || size == 0) {
            break;
        }
        Append(out, piece, size);
    }
    AppendText(out, "\n");
}

EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
    static TOutput outputs[64];
    static atomic_int nextOutput;
    TOutput* out = &outputs[(unsigned)atomic_fetch_add(&nextOutput, 1) % 64u];
    out->Length = 0;
    const char* query = ecb->lpszQueryString;

    if (strcmp(query, "redirect") == 0) {
        DWORD size = 11;
        return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, "/moved.html", &size,
                                          NULL)
                   ? HSE_STATUS_SUCCESS
                   : HSE_STATUS_ERROR;
    }
    if (strcmp(query, "status") == 0) {
        SendHeader(ecb, "404 Not Found", "Content-Type: text/plain\r\n");
        AppendText(out, "gone");
        Write(ecb, out);
        ecb->dwHttpStatusCode = 404;
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(query, "nostatus") == 0) {
        SendHeader(ecb, NULL, "Content-Type: text/plain\r\n\r\n");
        AppendText(out, "plain");
        Write(ecb, out);
        return HSE_STATUS_SUCCESS;
    }
    if (strcmp(query, "error") == 0) {
        return HSE_STATUS_ERROR;
    }
    if (strcmp(query, "setcode") == 0) {
        ecb->dwHttpStatusCode = 403;
        return HSE_STATUS_ERROR;
    }
    if (strcmp(query, "pending") == 0) {
        atomic_store(&PendingConnection, ecb->ConnID);
        return HSE_STATUS_PENDING;
    }
    if (strcmp(query, "late") == 0) {
        HCONN late = atomic_load(&PendingConnection);
        char buffer[64];
        DWORD size = sizeof buffer;
        AppendNumber(out, "GetServerVariable",
                     (unsigned long)ecb->GetServerVariable(late, "SERVER_NAME", buffer, &size));
        size = 4;
        AppendNumber(out, "WriteClient", (unsigned long)ecb->WriteClient(late, "late", &size, 0));
        size = sizeof buffer;
        AppendNumber(out, "ReadClient", (unsigned long)ecb->ReadClient(late, buffer, &size));
        size = 0;
        AppendNumber(
            out, "ServerSupportFunction",
            (unsigned long)ecb->ServerSupportFunction(late, HSE_REQ_SEND_RESPONSE_HEADER, NULL, &size, NULL));
    } else if (strcmp(query, "small") == 0) {
        char buffer[1];
        DWORD size = 1;
        const BOOL ok = ecb->GetServerVariable(ecb->ConnID, "SERVER_NAME", buffer, &size);
        const int error = errno;
        AppendNumber(out, "result", (unsigned long)ok);
        AppendNumber(out, "size", size);
        AppendNumber(out, "insufficient", (unsigned long)(error == ERROR_INSUFFICIENT_BUFFER));
    } else if (strcmp(query, "counts") == 0) {
        AppendNumber(out, "GetExtensionVersion", (unsigned long)atomic_load(&VersionCalls));
        AppendNumber(out, "TerminateExtension", (unsigned long)atomic_load(&TerminateCalls));
    } else {
        Report(ecb, out);
    }
    if (!SendHeader(ecb, "200 OK", "Content-Type: text/plain") || !Write(ecb, out)) {
        return HSE_STATUS_ERROR;
    }
    return HSE_STATUS_SUCCESS;
}

#endif /* TEST_EXTENSION_NO_PROC */
