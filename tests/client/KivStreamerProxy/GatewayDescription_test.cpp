#include "kiv/streamerproxy/GatewayDescription.h"

#include <gtest/gtest.h>

#include <upnp/ixml.h>

using namespace kiv::streamerproxy;

TEST(RouterMappingState, DescriptionsTellWhoseMappingItIs)
{
    struct Case {
        int error;
        const char* description;
        uint16_t internalPort;
        MappingState expected;
    } cases[] = {
        {0, nullptr, 80, kNoMapping},
        {0, "MYPCkiv1", 80, kOwnMapping},
        {0, "mypcKIV1", 80, kOwnMapping},
        {0, "Windows Media Format SDK (MYPC)", 4096, kWmfMapping},
        {0, "windows media format sdk", 4096, kWmfMapping},
        {0, "OTHERPCkiv1", 80, kOtherComputer},
        {0, "", 80, kOtherComputer},
        {0, "8080 forwarded", 8080, kOwnMapping},
        {714, "OTHERPCkiv1", 80, kOwnMapping},
        {714, "Windows Media Format SDK", 80, kOwnMapping},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mappingStateOf(c.error, c.description, c.internalPort, "MYPC"), c.expected)
            << (c.description ? c.description : "(none)") << " error " << c.error;
}

TEST(RouterMappingState, UrlHosts)
{
    EXPECT_EQ(urlHost("http://192.168.1.1:5000/ctl/IPConn"), "192.168.1.1");
    EXPECT_EQ(urlHost("http://router/ctl"), "router");
    EXPECT_EQ(urlHost("http://10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(urlHost("/ctl/IPConn"), "");
}

namespace {

std::string device(const std::string& services, const std::string& embedded = std::string())
{
    return "<device><deviceType>urn:x</deviceType><friendlyName>Box</friendlyName><manufacturer>Maker</manufacturer>"
           "<UDN>uuid:root</UDN><serviceList>" + services + "</serviceList>" +
           (embedded.empty() ? std::string() : "<deviceList>" + embedded + "</deviceList>") + "</device>";
}

std::string service(const char* type, const char* control)
{
    return std::string("<service><serviceType>urn:schemas-upnp-org:service:") + type +
           "</serviceType><controlURL>" + control + "</controlURL></service>";
}

bool parse(const std::string& root, GatewayService& found)
{
    IXML_Document* document = ixmlParseBuffer(root.c_str());
    const bool ok = findGatewayService(document, "http://192.168.77.1:5555/rootDesc.xml", found);
    if (document)
        ixmlDocument_free(document);
    return ok;
}

} // namespace

TEST(RouterDescription, TheWanServiceIsFoundInEmbeddedDevicesAndWanIpIsPreferred)
{
    const std::string wan = device(service("WANPPPConnection:1", "/ctl/PPP") + service("WANIPConnection:1", "/ctl/IP"));
    const std::string root = "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
                             device(service("Layer3Forwarding:1", "/ctl/L3F"), device("", wan)) + "</root>";
    GatewayService found;
    ASSERT_TRUE(parse(root, found));
    EXPECT_EQ(found.serviceType, "urn:schemas-upnp-org:service:WANIPConnection:1");
    EXPECT_EQ(found.controlUrl, "http://192.168.77.1:5555/ctl/IP");
    EXPECT_EQ(found.host, "192.168.77.1");
    EXPECT_EQ(found.udn, "uuid:root");
    EXPECT_EQ(found.friendlyName, "Box");

    GatewayService ppp;
    ASSERT_TRUE(parse("<root><URLBase>http://10.1.1.1:80/</URLBase>" +
                          device(service("WANPPPConnection:1", "ctl/PPP")) + "</root>",
                      ppp));
    EXPECT_EQ(ppp.serviceType, "urn:schemas-upnp-org:service:WANPPPConnection:1");
    EXPECT_EQ(ppp.controlUrl, "http://10.1.1.1:80/ctl/PPP");
    EXPECT_EQ(ppp.host, "10.1.1.1");
}

TEST(RouterDescription, DevicesWithoutAWanServiceOrMalformedAreIgnored)
{
    GatewayService found;
    EXPECT_FALSE(parse("<root>" + device(service("Layer3Forwarding:1", "/ctl/L3F")) + "</root>", found));
    EXPECT_FALSE(parse("<root><device><serviceList><service>", found));
    EXPECT_FALSE(parse("", found));
    EXPECT_FALSE(findGatewayService(nullptr, "http://x/", found));
}

TEST(RouterAnswer, TheForwardingIsReadFromTheAnswerAndMissingFieldsStayEmpty)
{
    const char full[] =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<u:GetSpecificPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
        "<NewInternalPort>8080</NewInternalPort><NewInternalClient>192.168.1.5</NewInternalClient>"
        "<NewEnabled>1</NewEnabled><NewPortMappingDescription>MYPCkiv1</NewPortMappingDescription>"
        "<NewLeaseDuration>3600</NewLeaseDuration></u:GetSpecificPortMappingEntryResponse></s:Body></s:Envelope>";
    IXML_Document* answer = ixmlParseBuffer(full);
    ASSERT_NE(answer, nullptr);
    MappingEntry entry = readMappingEntry(answer);
    ixmlDocument_free(answer);
    EXPECT_TRUE(entry.described);
    EXPECT_EQ(entry.description, "MYPCkiv1");
    EXPECT_EQ(entry.internalPort, 8080);
    EXPECT_EQ(entry.internalClient, "192.168.1.5");
    EXPECT_EQ(entry.enabled, 1);
    EXPECT_EQ(entry.leaseDuration, 3600u);

    answer = ixmlParseBuffer("<r><NewInternalPort>99999</NewInternalPort><NewPortMappingDescription/></r>");
    ASSERT_NE(answer, nullptr);
    entry = readMappingEntry(answer);
    ixmlDocument_free(answer);
    EXPECT_TRUE(entry.described) << "an empty description is still one";
    EXPECT_EQ(entry.description, "");
    EXPECT_EQ(entry.internalPort, 0) << "no port number";
    EXPECT_FALSE(readMappingEntry(nullptr).described);
}
