// libcurl's functions as the tree calls them, each forwarding to the real one
// in libcurl, which is opened on the first call. Most runs fetch nothing
// over HTTP (the maker's services have no host until the user sets one),
// while linking libcurl maps it and its TLS, IDN, LDAP and SSH libraries
// into every module host at start. The names and prototypes are libcurl's
// own, so callers are written against libcurl as usual; the definitions are
// hidden, so each deliverable resolves its calls to them. A caller of
// another libcurl function fails to link, which is the signal to add it.

#include "kiv/foundation/OnDemandLibraries.h"

#include <curl/curl.h>

#include <cstdarg>

namespace {

const OnDemandLibraries& libcurl()
{
    // The soname of the libcurl 7 and 8 interface.
    static const OnDemandLibraries libraries{"libcurl.so.4"};
    return libraries;
}

} // namespace

// Looks the real function up once per function, on its first call.
#define KIV_REAL(name) static auto* const realFunction = libcurl().function<decltype(::name)>(0, #name)

extern "C" {

CURLcode curl_global_init(long flags)
{
    KIV_REAL(curl_global_init);
    return realFunction ? realFunction(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void)
{
    KIV_REAL(curl_easy_init);
    return realFunction ? realFunction() : nullptr;
}

// These two keep the library's own signatures, whose last named parameter is
// an enum. clang warns that va_start after a parameter that promotes is
// undefined; both enums are int-sized, so the promoted argument is the
// enum's value, which every caller of the library relies on.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its one argument.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    KIV_REAL(curl_easy_setopt);
    if (!realFunction)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = realFunction(curl, option, va_arg(arguments, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        result = realFunction(curl, option, va_arg(arguments, curl_off_t));
    } else {
        // Object, string, list, callback and blob pointers alike.
        result = realFunction(curl, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every item is answered through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    KIV_REAL(curl_easy_getinfo);
    if (!realFunction)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = realFunction(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_perform(CURL* curl)
{
    KIV_REAL(curl_easy_perform);
    return realFunction ? realFunction(curl) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask)
{
    KIV_REAL(curl_easy_pause);
    return realFunction ? realFunction(handle, bitmask) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl)
{
    KIV_REAL(curl_easy_cleanup);
    if (realFunction)
        realFunction(curl);
}

const char* curl_easy_strerror(CURLcode code)
{
    KIV_REAL(curl_easy_strerror);
    return realFunction ? realFunction(code) : "libcurl is not available";
}

char* curl_easy_escape(CURL* handle, const char* string, int length)
{
    KIV_REAL(curl_easy_escape);
    return realFunction ? realFunction(handle, string, length) : nullptr;
}

CURLHcode curl_easy_header(CURL* easy, const char* name, size_t index, unsigned int origin, int request,
                           struct curl_header** hout)
{
    KIV_REAL(curl_easy_header);
    return realFunction ? realFunction(easy, name, index, origin, request, hout) : CURLHE_NOT_BUILT_IN;
}

void curl_free(void* p)
{
    KIV_REAL(curl_free);
    if (realFunction)
        realFunction(p);
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* data)
{
    KIV_REAL(curl_slist_append);
    return realFunction ? realFunction(list, data) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list)
{
    KIV_REAL(curl_slist_free_all);
    if (realFunction)
        realFunction(list);
}

CURLM* curl_multi_init(void)
{
    KIV_REAL(curl_multi_init);
    return realFunction ? realFunction() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi_handle, CURL* curl_handle)
{
    KIV_REAL(curl_multi_add_handle);
    return realFunction ? realFunction(multi_handle, curl_handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi_handle, CURL* curl_handle)
{
    KIV_REAL(curl_multi_remove_handle);
    return realFunction ? realFunction(multi_handle, curl_handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi_handle, int* running_handles)
{
    KIV_REAL(curl_multi_perform);
    return realFunction ? realFunction(multi_handle, running_handles) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi_handle, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret)
{
    KIV_REAL(curl_multi_poll);
    return realFunction ? realFunction(multi_handle, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue)
{
    KIV_REAL(curl_multi_info_read);
    return realFunction ? realFunction(multi_handle, msgs_in_queue) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi_handle)
{
    KIV_REAL(curl_multi_cleanup);
    return realFunction ? realFunction(multi_handle) : CURLM_INTERNAL_ERROR;
}

} // extern "C"
