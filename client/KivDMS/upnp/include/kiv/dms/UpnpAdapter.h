#pragma once
// The few fields of libupnp 1.8.4's opaque request and file-information
// objects that the UPnP framework reads and writes, as plain strings and
// values, so that the rest of the framework does not repeat the getters.

#include <upnp/upnp.h>

#include <ctime>
#include <string>
#include <sys/types.h>

namespace upnpadapter {

std::string actionName(const UpnpActionRequest* request);
std::string serviceId(const UpnpActionRequest* request);
int errCode(const UpnpActionRequest* request);
void setErrCode(UpnpActionRequest* request, int code);
/// The error code with its text: libupnp 1.8.4 answers any error whose text
/// is empty as 501 Action Failed, whatever its code.
void setError(UpnpActionRequest* request, int code, const char* text);
/// The answer document (owned by the request; NULL until one is made).
IXML_Document* actionResult(const UpnpActionRequest* request);
void setActionResult(UpnpActionRequest* request, IXML_Document* result);

std::string serviceId(const UpnpSubscriptionRequest* request);
std::string udn(const UpnpSubscriptionRequest* request);
std::string sid(const UpnpSubscriptionRequest* request);

/// Fills the information of a served file; the content type is copied.
void setFileInfo(UpnpFileInfo* info, off_t length, time_t lastModified, bool isDirectory, bool isReadable,
                 const std::string& contentType);

/// The content type of a served file; empty when none is set.
std::string contentType(const UpnpFileInfo* info);
/// Header lines (each ending in CRLF) that libupnp adds to the answer's head.
void setExtraHeaders(UpnpFileInfo* info, const std::string& headers);
/// The extra headers set so far; empty when none.
std::string extraHeaders(const UpnpFileInfo* info);

/// Reads from a handle that is a heap copy of an in-memory document: the
/// bytes given are taken off its front. -1 for a null handle.
int readFromCopy(void* handle, char* buffer, unsigned length);

} // namespace upnpadapter
