/*
 * Wraps libupnp's accessors for action requests, subscription requests and file information, so
 * that callers work with std::string rather than C strings that may be null. Getters copy text
 * out, setters write into the structure they are given, and no state is kept between calls. The
 * last function serves a body held in memory piece by piece, with the unread rest as its handle.
 */
#include "kiv/dms/UpnpAdapter.h"

#include <algorithm>
#include <cstring>

namespace {

// A null from libupnp becomes an empty string, so callers cannot tell an unset field from an empty
// one.
std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

} // namespace

namespace upnpadapter {

std::string actionName(const UpnpActionRequest* request)
{
    return text(UpnpActionRequest_get_ActionName_cstr(request));
}

std::string serviceId(const UpnpActionRequest* request)
{
    return text(UpnpActionRequest_get_ServiceID_cstr(request));
}

int errCode(const UpnpActionRequest* request)
{
    return UpnpActionRequest_get_ErrCode(request);
}

void setErrCode(UpnpActionRequest* request, int code)
{
    UpnpActionRequest_set_ErrCode(request, code);
}

void setError(UpnpActionRequest* request, int code, const char* text)
{
    UpnpActionRequest_set_ErrCode(request, code);
    UpnpActionRequest_strcpy_ErrStr(request, text);
}

IXML_Document* actionResult(const UpnpActionRequest* request)
{
    return UpnpActionRequest_get_ActionResult(request);
}

// The request takes the pointer, not a copy: libupnp frees the document once it has answered, so
// the caller must not.
void setActionResult(UpnpActionRequest* request, IXML_Document* result)
{
    UpnpActionRequest_set_ActionResult(request, result);
}

std::string serviceId(const UpnpSubscriptionRequest* request)
{
    return text(UpnpSubscriptionRequest_get_ServiceId_cstr(request));
}

std::string udn(const UpnpSubscriptionRequest* request)
{
    return text(UpnpSubscriptionRequest_get_UDN_cstr(request));
}

std::string sid(const UpnpSubscriptionRequest* request)
{
    return text(UpnpSubscriptionRequest_get_SID_cstr(request));
}

void setFileInfo(UpnpFileInfo* info, off_t length, time_t lastModified, bool isDirectory, bool isReadable,
                 const std::string& contentType)
{
    UpnpFileInfo_set_FileLength(info, length);
    UpnpFileInfo_set_LastModified(info, lastModified);
    UpnpFileInfo_set_IsDirectory(info, isDirectory ? 1 : 0);
    UpnpFileInfo_set_IsReadable(info, isReadable ? 1 : 0);
    // The setter keeps its own copy (ixmlCloneDOMString).
    UpnpFileInfo_set_ContentType(info, contentType.c_str());
}

std::string contentType(const UpnpFileInfo* info)
{
    return text(UpnpFileInfo_get_ContentType(info));
}

void setExtraHeaders(UpnpFileInfo* info, const std::string& headers)
{
    UpnpFileInfo_set_ExtraHeaders(info, headers.c_str());
}

std::string extraHeaders(const UpnpFileInfo* info)
{
    return text(UpnpFileInfo_get_ExtraHeaders_cstr(info));
}

// The handle is a std::string of the bytes not yet read, and each call removes what it hands out:
// 10 bytes read with length 4 give 4, 4, 2 and then 0, the end. The string itself is not freed
// here.
int readFromCopy(void* handle, char* buffer, unsigned length)
{
    auto* left = static_cast<std::string*>(handle);
    if (!left)
        return -1;
    const std::size_t n = std::min<std::size_t>(length, left->size());
    std::memcpy(buffer, left->data(), n);
    left->erase(0, n);
    return static_cast<int>(n);
}

} // namespace upnpadapter
