/*
 * Offers the registrar service through which a device asks whether it may use the server, and
 * answers yes to every device. The constructor gives the UpnpService base a description built from
 * small XML helpers and registers one handler per action. The two questions share answerYes(),
 * which writes the response and marks up its value. Subscribers are accepted, but the evented
 * values are constants.
 */
#include "kiv/dms/UpnpMediaReceiverRegistrar.h"

#include "kiv/dms/UpnpAdapter.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/upnp/UpnpStack.h"

#include <upnp/ixml.h>
#include <upnp/upnptools.h>

#include <boost/bind/bind.hpp>

using namespace boost::placeholders;

namespace {

// Also the service type given to UpnpAddToActionResponse, so the description and the answers name
// the same service.
const char kServiceType[] = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

std::string argument(const char* name, const char* direction, const char* variable)
{
    return std::string("<argument><name>") + name + "</name><direction>" + direction
        + "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

// The arguments are joined in the order given, those going in before those coming out.
std::string action(const char* name, const std::string& in, const std::string& out)
{
    return std::string("<action><name>") + name + "</name><argumentList>" + in + out + "</argumentList></action>";
}

std::string variable(const char* sendEvents, const char* name, const char* type)
{
    return std::string("<stateVariable sendEvents=\"") + sendEvents + "\"><name>" + name + "</name><dataType>"
        + type + "</dataType></stateVariable>";
}

// Each argument's related variable has to appear in the state table at the end, which also gives
// its type. Names are inserted without XML escaping, so they must hold no markup characters.
std::string registrarScpd()
{
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>")
        + "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
        + "<actionList>"
        + action("IsAuthorized", argument("DeviceID", "in", "A_ARG_TYPE_DeviceID"),
                 argument("Result", "out", "A_ARG_TYPE_Result"))
        + action("RegisterDevice", argument("RegistrationReqMsg", "in", "A_ARG_TYPE_RegistrationReqMsg"),
                 argument("RegistrationRespMsg", "out", "A_ARG_TYPE_RegistrationRespMsg"))
        + action("IsValidated", argument("DeviceID", "in", "A_ARG_TYPE_DeviceID"),
                 argument("Result", "out", "A_ARG_TYPE_Result"))
        + "</actionList><serviceStateTable>"
        + variable("no", "A_ARG_TYPE_DeviceID", "string")
        + variable("no", "A_ARG_TYPE_Result", "int")
        + variable("no", "A_ARG_TYPE_RegistrationReqMsg", "bin.base64")
        + variable("no", "A_ARG_TYPE_RegistrationRespMsg", "bin.base64")
        + variable("yes", "AuthorizationGrantedUpdateID", "ui4")
        + variable("yes", "AuthorizationDeniedUpdateID", "ui4")
        + variable("yes", "ValidationSucceededUpdateID", "ui4")
        + variable("yes", "ValidationRevokedUpdateID", "ui4")
        + "</serviceStateTable></scpd>";
}

} // namespace

UpnpMediaReceiverRegistrar::UpnpMediaReceiverRegistrar()
    : UpnpService(kServiceType, "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar", "MediaReceiverRegistrar",
                  registrarScpd())
{
    // The base finds handlers by these names, so they must match the action names in the
    // description; a name without a handler is answered with error 401.
    addAction("IsAuthorized", boost::bind(&UpnpMediaReceiverRegistrar::onIsAuthorized, this, _1));
    addAction("RegisterDevice", boost::bind(&UpnpMediaReceiverRegistrar::onRegisterDevice, this, _1));
    addAction("IsValidated", boost::bind(&UpnpMediaReceiverRegistrar::onIsValidated, this, _1));
}

bool UpnpMediaReceiverRegistrar::acceptSubscription(const UpnpSubscriptionRequest*)
{
    // The base class refuses subscriptions, so without this override nobody could receive the
    // evented variables.
    return true;
}

std::map<std::string, std::string> UpnpMediaReceiverRegistrar::getEventedVariables()
{
    // The names are the four that the description marks with sendEvents "yes"; a change to one
    // list needs the same change in the other.
    return {{"AuthorizationGrantedUpdateID", "0"},
            {"AuthorizationDeniedUpdateID", "0"},
            {"ValidationSucceededUpdateID", "0"},
            {"ValidationRevokedUpdateID", "0"}};
}

void UpnpMediaReceiverRegistrar::onIsAuthorized(UpnpActionRequest* request)
{
    answerYes(request);
}

void UpnpMediaReceiverRegistrar::onRegisterDevice(UpnpActionRequest*)
{
    // Accepted as it stands: no answer document, error code 0.
}

void UpnpMediaReceiverRegistrar::onIsValidated(UpnpActionRequest* request)
{
    answerYes(request);
}

// Answers with Result = 1, typed as an integer. Either step that fails turns the answer into error
// 501.
void UpnpMediaReceiverRegistrar::answerYes(UpnpActionRequest* request)
{
    IXML_Document* result = upnpadapter::actionResult(request);
    const std::string name = upnpadapter::actionName(request);
    int rc = UpnpAddToActionResponse(&result, name.c_str(), kServiceType, "Result", "1");
    // UpnpAddToActionResponse may create the document and store it through the pointer, so the
    // request gets the pointer only after the call. This comes before the check of rc, so a
    // failure does not leave the document without a holder.
    upnpadapter::setActionResult(request, result);
    if (rc != UPNP_E_SUCCESS) {
        logError(L"Failed to set UPnP result: %s", UpnpStack::describe(rc).c_str());
        upnpadapter::setError(request, 501, "Action Failed");
        return;
    }
    // The document's first child is the response element, its first child Result.
    IXML_Node* response = result ? ixmlNode_getFirstChild(&result->n) : nullptr;
    IXML_Node* value = response ? ixmlNode_getFirstChild(response) : nullptr;
    // A missing or non-element child becomes an IXML error here, so that the check below reports
    // it together with a failed attribute.
    if (!value || ixmlNode_getNodeType(value) != eELEMENT_NODE) {
        rc = IXML_FAILED;
    } else {
        // Valid only after the node type check above: an IXML_Element starts with its IXML_Node.
        auto* element = reinterpret_cast<IXML_Element*>(value);
        // Declares the dt prefix on the same element that uses it in the next attribute.
        rc = ixmlElement_setAttribute(element, "xmlns:dt", "urn:schemas-microsoft-com:datatypes");
        if (rc == IXML_SUCCESS)
            rc = ixmlElement_setAttribute(element, "dt:dt", "int");
    }
    if (rc != IXML_SUCCESS) {
        logError(L"Failed to set reponse attribute: %s", UpnpStack::describe(rc).c_str());
        upnpadapter::setError(request, 501, "Action Failed");
    }
}
