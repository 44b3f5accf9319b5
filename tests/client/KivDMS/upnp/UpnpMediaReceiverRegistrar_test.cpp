// The registrar: its description, its three actions and its evented counters.
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpMediaReceiverRegistrar.h"

#include "TempRoot.h"

#include <upnp/ixml.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace {

std::string documentText(IXML_Document* document)
{
    if (!document)
        return {};
    DOMString text = ixmlDocumenttoString(document);
    std::string out = text ? text : "";
    ixmlFreeDOMString(text);
    return out;
}

int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(UpnpMediaReceiverRegistrar, AuthorizedAndValidatedAnswerATypedOne)
{
    TempRoot root;
    auto registrar = boost::make_shared<UpnpMediaReceiverRegistrar>();
    for (const char* action : {"IsAuthorized", "IsValidated"}) {
        UpnpActionRequest* request = UpnpActionRequest_new();
        UpnpActionRequest_strcpy_ActionName(request, action);
        registrar->onActionRequest(request);
        EXPECT_EQ(upnpadapter::errCode(request), 0);
        const std::string answer = documentText(upnpadapter::actionResult(request));
        EXPECT_NE(answer.find(std::string("<u:") + action + "Response"), std::string::npos) << answer;
        EXPECT_NE(answer.find("urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"), std::string::npos);
        EXPECT_NE(answer.find("<Result xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"int\">1</Result>"),
                  std::string::npos)
            << answer;
        UpnpActionRequest_delete(request);
    }
}

TEST(UpnpMediaReceiverRegistrar, RegistrationIsAcceptedWithoutAnswerAndOtherNamesAre401)
{
    TempRoot root;
    auto registrar = boost::make_shared<UpnpMediaReceiverRegistrar>();
    struct Case {
        const char* action;
        int errCode;
    } cases[] = {{"RegisterDevice", 0}, {"isAuthorized", 401}, {"IsAuthorised", 401}, {"GetProtocolInfo", 401}};
    for (const Case& c : cases) {
        UpnpActionRequest* request = UpnpActionRequest_new();
        UpnpActionRequest_strcpy_ActionName(request, c.action);
        registrar->onActionRequest(request);
        EXPECT_EQ(upnpadapter::errCode(request), c.errCode) << c.action;
        EXPECT_EQ(upnpadapter::actionResult(request), nullptr) << c.action;
        UpnpActionRequest_delete(request);
    }
}

TEST(UpnpMediaReceiverRegistrar, SubscriptionsAreAcceptedWithFourCountersAtZero)
{
    UpnpMediaReceiverRegistrar registrar;
    UpnpSubscriptionRequest* request = UpnpSubscriptionRequest_new();
    EXPECT_TRUE(registrar.acceptSubscription(request));
    UpnpSubscriptionRequest_delete(request);
    std::vector<std::pair<std::string, std::string>> variables;
    for (const auto& v : registrar.getEventedVariables())
        variables.emplace_back(v.first, v.second);
    const std::vector<std::pair<std::string, std::string>> expected = {{"AuthorizationDeniedUpdateID", "0"},
                                                                       {"AuthorizationGrantedUpdateID", "0"},
                                                                       {"ValidationRevokedUpdateID", "0"},
                                                                       {"ValidationSucceededUpdateID", "0"}};
    EXPECT_EQ(variables, expected);
}

TEST(UpnpMediaReceiverRegistrar, DescriptionIsOneWellFormedLineWithItsActionsAndVariables)
{
    UpnpMediaReceiverRegistrar registrar;
    const std::string scpd = registrar.getScpd();
    EXPECT_EQ(scpd.find('\n'), std::string::npos);
    EXPECT_EQ(scpd.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">", 0), 0u);
    IXML_Document* parsed = ixmlParseBuffer(scpd.c_str());
    ASSERT_NE(parsed, nullptr);
    ixmlDocument_free(parsed);
    EXPECT_EQ(occurrences(scpd, "<action>"), 3);
    EXPECT_EQ(occurrences(scpd, "<stateVariable sendEvents=\"no\">"), 4);
    EXPECT_EQ(occurrences(scpd, "<stateVariable sendEvents=\"yes\">"), 4);
    EXPECT_NE(scpd.find("<action><name>IsAuthorized</name><argumentList><argument><name>DeviceID</name><direction>in"
                        "</direction><relatedStateVariable>A_ARG_TYPE_DeviceID</relatedStateVariable></argument>"),
              std::string::npos);
    EXPECT_NE(scpd.find("<name>A_ARG_TYPE_Result</name><dataType>int</dataType>"), std::string::npos);
    EXPECT_NE(scpd.find("<name>A_ARG_TYPE_RegistrationRespMsg</name><dataType>bin.base64</dataType>"), std::string::npos);
    EXPECT_EQ(registrar.getName(), "MediaReceiverRegistrar");
    EXPECT_EQ(registrar.getServiceId(), "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar");
}
