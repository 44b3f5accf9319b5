/*
 * Provides the UPnP ConnectionManager service: its XML description, its three actions and the
 * values it sends to subscribers. It tracks no connections; there is one fixed connection, "0",
 * and all replies about it are constants. The formats the server can send are gathered from the
 * protocol tables anew for each request. Action and argument names appear both in the description
 * and in the handlers, and the two must stay in step.
 */
#include "kiv/dms/UpnpConnectionManager.h"

#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/ProtocolInfo.h"
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/upnp/UpnpStack.h"

#include <boost/bind/bind.hpp>

#include <set>
#include <utility>
#include <vector>

using namespace boost::placeholders;

namespace {

// The three names go in unescaped, so they must hold no XML markup. The variable must be one that
// the state table declares.
std::string argument(const char* name, const char* direction, const char* variable)
{
    return std::string("<argument><name>") + name + "</name><direction>" + direction +
           "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

// An empty allowed list leaves the allowedValueList element out, so that any value of the data
// type is valid.
std::string variable(bool events, const char* name, const char* type, std::vector<const char*> allowed = {})
{
    std::string text = std::string("<stateVariable sendEvents=\"") + (events ? "yes" : "no") + "\"><name>" + name +
                       "</name><dataType>" + type + "</dataType>";
    if (!allowed.empty()) {
        text += "<allowedValueList>";
        for (const char* value : allowed) text += std::string("<allowedValue>") + value + "</allowedValue>";
        text += "</allowedValueList>";
    }
    return text + "</stateVariable>";
}

/// Answers the out-arguments in order; a failure to add one answers 501.
void answer(UpnpActionRequest* request, const char* action,
            const std::vector<std::pair<const char*, std::string>>& values)
{
    // Starts null: the first UpnpAddToActionResponse() creates the document and later calls add to
    // it. The handlers here pass at least one value, so a document exists at the end.
    IXML_Document* document = nullptr;
    for (const auto& value : values) {
        const int rc = UpnpAddToActionResponse(&document, action, UpnpConnectionManager::kServiceType, value.first,
                                               value.second.c_str());
        if (rc != UPNP_E_SUCCESS) {
            logError(L"Failed to set UPnP results: %d - %s", rc, UpnpGetErrorMessage(rc));
            // A partly filled reply is dropped and only the error goes out. The null test covers a
            // failure on the very first value.
            if (document) ixmlDocument_free(document);
            upnpadapter::setError(request, 501, "Action Failed");
            return;
        }
    }
    upnpadapter::setActionResult(request, document);
}

} // namespace

std::string UpnpConnectionManager::description()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major>"
                       "<minor>0</minor></specVersion><actionList>";
    text += "<action><name>GetCurrentConnectionIDs</name><argumentList>" +
            argument("ConnectionIDs", "out", "CurrentConnectionIDs") + "</argumentList></action>";
    // The out-arguments stand in the order in which getCurrentConnectionInfo() answers them; a
    // change to one list needs the same change in the other.
    text += "<action><name>GetCurrentConnectionInfo</name><argumentList>" +
            argument("ConnectionID", "in", "A_ARG_TYPE_ConnectionID") + argument("RcsID", "out", "A_ARG_TYPE_RcsID") +
            argument("AVTransportID", "out", "A_ARG_TYPE_AVTransportID") +
            argument("ProtocolInfo", "out", "A_ARG_TYPE_ProtocolInfo") +
            argument("PeerConnectionManager", "out", "A_ARG_TYPE_ConnectionManager") +
            argument("PeerConnectionID", "out", "A_ARG_TYPE_ConnectionID") +
            argument("Direction", "out", "A_ARG_TYPE_Direction") +
            argument("Status", "out", "A_ARG_TYPE_ConnectionStatus") + "</argumentList></action>";
    text += "<action><name>GetProtocolInfo</name><argumentList>" + argument("Source", "out", "SourceProtocolInfo") +
            argument("Sink", "out", "SinkProtocolInfo") + "</argumentList></action>";
    text += "</actionList><serviceStateTable>";
    text += variable(false, "A_ARG_TYPE_ProtocolInfo", "string");
    text += variable(false, "A_ARG_TYPE_ConnectionStatus", "string",
                     {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"});
    // The variables marked true here are the ones getEventedVariables() returns; the two sets must
    // match. The A_ARG_TYPE_ entries only give types to arguments and are never sent as events.
    text += variable(false, "A_ARG_TYPE_AVTransportID", "i4") + variable(false, "A_ARG_TYPE_RcsID", "i4") +
            variable(false, "A_ARG_TYPE_ConnectionID", "i4") + variable(false, "A_ARG_TYPE_ConnectionManager", "string") +
            variable(true, "SourceProtocolInfo", "string") + variable(true, "SinkProtocolInfo", "string") +
            variable(false, "A_ARG_TYPE_Direction", "string", {"Input", "Output"}) +
            variable(true, "CurrentConnectionIDs", "string");
    return text + "</serviceStateTable></scpd>";
}

// description() runs before the base class is constructed, so it must not use any member of the
// object.
UpnpConnectionManager::UpnpConnectionManager()
    : UpnpService(kServiceType, kServiceId, "ConnectionManager", description())
{
    // The names must equal those in the description, as players take them from there. Each handler
    // holds a bare this pointer, so the object must stay in place for as long as actions can
    // arrive.
    addAction("GetProtocolInfo", boost::bind(&UpnpConnectionManager::getProtocolInfo, this, _1));
    addAction("GetCurrentConnectionIDs", boost::bind(&UpnpConnectionManager::getCurrentConnectionIds, this, _1));
    addAction("GetCurrentConnectionInfo", boost::bind(&UpnpConnectionManager::getCurrentConnectionInfo, this, _1));
}

std::string UpnpConnectionManager::sourceProtocolInfo()
{
    // Extensions that share a format (".mp3", ".mpeg") give one text; the
    // fallback rows name no format of their own and are left out.
    std::string joined;
    std::set<std::string> seen;
    // Duplicates are found by their text, not by table row, and the first one keeps its place:
    // formats A, B, A give "A,B". The comma goes before each entry but the first, so none trails
    // at the end.
    const auto add = [&](const ProtocolInfo& info) {
        const std::string text = info.toString();
        if (!seen.insert(text).second) return;
        if (!joined.empty()) joined += ",";
        joined += text;
    };
    for (const auto& type : protocolInfoTable())
        for (const auto& row : type.second)
            if (!row.first.empty()) add(row.second);
    // And the files sent as they are, with the profiles they may name.
    for (const ProtocolInfo& info : fileProtocolInfos()) add(info);
    return joined;
}

bool UpnpConnectionManager::acceptSubscription(const UpnpSubscriptionRequest*) { return true; }

std::map<std::string, std::string> UpnpConnectionManager::getEventedVariables()
{
    // Initial values for subscribers. The sink is empty because this side only sends, and the
    // source is the same text that GetProtocolInfo answers.
    return {{"CurrentConnectionIDs", "0"}, {"SinkProtocolInfo", ""}, {"SourceProtocolInfo", sourceProtocolInfo()}};
}

void UpnpConnectionManager::getProtocolInfo(UpnpActionRequest* request)
{
    answer(request, "GetProtocolInfo", {{"Source", sourceProtocolInfo()}, {"Sink", ""}});
}

void UpnpConnectionManager::getCurrentConnectionIds(UpnpActionRequest* request)
{
    answer(request, "GetCurrentConnectionIDs", {{"ConnectionIDs", "0"}});
}

void UpnpConnectionManager::getCurrentConnectionInfo(UpnpActionRequest* request)
{
    std::string id;
    try {
        // An exception while reading the argument becomes error 402 here and does not leave the
        // handler.
        id = IXmlUtils::getDocumentNodeValue(UpnpActionRequest_get_ActionRequest(request), "ConnectionID");
    } catch (const IXmlUtils::Exception& e) {
        logWarn(L"GetCurrentConnectionInfo (Err %d): %s", 402, e.what());
        upnpadapter::setError(request, 402, "Invalid Args");
        return;
    }
    // Compared as text, not as a number: "0" is the only id accepted, and "00" or an empty value
    // gets error 706.
    if (id != "0") {
        upnpadapter::setError(request, 706, "Invalid connection reference");
        return;
    }
    // In this service -1 stands for no such instance or peer: there is no RenderingControl or
    // AVTransport instance behind the connection. Output is the direction seen from the server,
    // which sends.
    answer(request, "GetCurrentConnectionInfo",
           {{"RcsID", "-1"},
            {"AVTransportID", "-1"},
            {"ProtocolInfo", ""},
            {"PeerConnectionManager", ""},
            {"PeerConnectionID", "-1"},
            {"Direction", "Output"},
            {"Status", "OK"}});
}
