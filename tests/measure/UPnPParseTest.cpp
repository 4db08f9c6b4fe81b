// What a gateway says over SSDP and in its description, read without
// trusting it.

#include "measure/UPnPParse.h"

#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Takes the octets in reading order and returns them in network byte order, so the value's bytes
// in memory are 192, 168, 1, 1 on any host; on a little-endian one the number is 0x0101A8C0.
constexpr std::uint32_t Addr(std::uint8_t A, std::uint8_t B, std::uint8_t C, std::uint8_t D)
{
    // The casts come before the shifts because a std::uint8_t would be promoted to int, and 192 <<
    // 24 does not fit a signed int.
    return qToBigEndian((std::uint32_t(A) << 24) | (std::uint32_t(B) << 16) |
                        (std::uint32_t(C) << 8) | D);
}

// Stands for the address the datagram came from; an answer is accepted only if its Location names
// this same host.
const std::uint32_t Gateway = Addr(192, 168, 1, 1);

// The defaults make an acceptable answer, so a refused case replaces just the argument it is
// about. Header names mix upper and lower case, which an accepted answer shows to be no obstacle.
QByteArray Answer(const char* Location, const char* St = "urn:schemas-upnp-org:device:"
                                                         "InternetGatewayDevice:1",
                  const char* Usn = "uuid:0a1b-22::urn:x", const char* Status = "HTTP/1.1 200 OK")
{
    return QByteArray(Status) + "\r\nCACHE-CONTROL: max-age=120\r\nst: " + St + "\r\nUSN: " + Usn +
           "\r\nEXT:\r\nLocation: " + Location + "\r\n\r\n";
}

TEST(UPnPParseTest, SSDPAnswersAreTakenOnlyFromTheHostTheyName)
{
    // The identifier is the part of the USN before the double colon: "uuid:0a1b-22::urn:x" gives
    // "uuid:0a1b-22".
    const auto Good = ParseSSDPAnswer(Answer("http://192.168.1.1:5000/rootDesc.xml"), Gateway);
    // ASSERT rather than EXPECT, since the following lines dereference the result and must not run
    // on an empty one.
    ASSERT_TRUE(Good);
    EXPECT_EQ(Good->Udn, QStringLiteral("uuid:0a1b-22"));
    EXPECT_EQ(Good->Location, QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"));
    // The address as a URL has it, however the gateway spells it.
    const auto Spelt = ParseSSDPAnswer(Answer("HTTP://192.168.1.1:5000/rootDesc.xml"), Gateway);
    ASSERT_TRUE(Spelt);
    EXPECT_EQ(Spelt->Location, QStringLiteral("http://192.168.1.1:5000/rootDesc.xml"));
    // Version 2, and bare line feeds.
    EXPECT_TRUE(ParseSSDPAnswer(
        Answer("http://192.168.1.1/d.xml", "urn:schemas-upnp-org:device:InternetGatewayDevice:2")
            .replace("\r\n", "\n"),
        Gateway));

    // Several rows do name the gateway's host, so comparing hosts alone would let them through:
    // the file URL fails on its scheme, and the two with an @ on having a user part at all, even
    // an empty one.
    const struct
    {
        const char* Why;
        QByteArray Datagram;
    } Refused[] = {
        {"another host", Answer("http://192.168.1.7:5000/rootDesc.xml")},
        {"a name instead of an address", Answer("http://router.lan:5000/rootDesc.xml")},
        {"not http", Answer("file://192.168.1.1/etc/passwd")},
        {"credentials in the URL", Answer("http://u:p@192.168.1.1/d.xml")},
        {"an empty user part", Answer("http://@192.168.1.1/d.xml")},
        {"not a gateway", Answer("http://192.168.1.1/d.xml", "urn:schemas-upnp-org:device:"
                                                            "MediaServer:1")},
        {"no uuid", Answer("http://192.168.1.1/d.xml", "urn:schemas-upnp-org:device:"
                                                       "InternetGatewayDevice:1",
                           "0a1b-22")},
        {"an error status", Answer("http://192.168.1.1/d.xml", "urn:schemas-upnp-org:device:"
                                                               "InternetGatewayDevice:1",
                                   "uuid:0a1b", "HTTP/1.1 404 Not Found")},
        {"too long", Answer(("http://192.168.1.1/" + QByteArray(3000, 'a')).constData())},
        {"empty", QByteArray()},
    };
    // EXPECT lets the remaining rows run after a failure, and the trace names the row that failed.
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Why);
        EXPECT_FALSE(ParseSSDPAnswer(C.Datagram, Gateway));
    }
}

// Where the description was fetched from. Relative control addresses are resolved against it, so
// its port 5000 reappears in the expected results.
const char* const Location = "http://192.168.1.1:5000/rootDesc.xml";

// Inner lands inside the root device, after its UDN. The friendly name holds a literal tab and
// ends in a space on purpose; keep both when reformatting.
QByteArray Description(const QByteArray& Inner, const QByteArray& Prolog = {})
{
    return Prolog + R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Home	Router </friendlyName><UDN>uuid:0a1b-22</UDN>)" +
           Inner + "</device></root>";
}

// Control and Id are inserted without escaping, so they must already be valid XML text. The
// service type is fixed to the one the parser looks for.
QByteArray Service(const char* Control, const char* Id = "urn:upnp-org:serviceId:WANCommonIFC1")
{
    return QByteArray("<service><serviceType>urn:schemas-upnp-org:service:"
                      "WANCommonInterfaceConfig:1</serviceType><serviceId>") +
           Id + "</serviceId><controlURL>" + Control + "</controlURL></service>";
}

// The root device's only service in the first description is of another type, so the search has to
// descend into the child device.
TEST(UPnPParseTest, TheDescriptionGivesTheNameAndTheFirstWanCounterService)
{
    // The service sits in the WAN device, below the root device.
    const QByteArray Nested = Description(
        "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1"
        "</serviceType></service></serviceList><deviceList><device><UDN>uuid:child</UDN>"
        "<friendlyName>WAN Device</friendlyName><serviceList>" +
        Service("/ctl/CommonIfCfg") + "</serviceList></device></deviceList>");
    const auto Got = ParseGatewayDescription(Nested, QString::fromLatin1(Location));
    ASSERT_TRUE(Got);
    // The child has a UDN and a friendly name too; the root device's must be the ones reported.
    EXPECT_EQ(Got->Udn, QStringLiteral("uuid:0a1b-22"));
    // The tab inside the name is dropped, not turned into a space, and the trailing space is
    // trimmed.
    EXPECT_EQ(Got->FriendlyName, QStringLiteral("HomeRouter"));
    // A control address with a leading slash replaces the whole path /rootDesc.xml but keeps host
    // and port.
    EXPECT_EQ(Got->ControlUrl, QStringLiteral("http://192.168.1.1:5000/ctl/CommonIfCfg"));
    EXPECT_EQ(ServiceIdTail(Got->ServiceId), QStringLiteral("WANCommonIFC1"));

    // A device's own service comes before its children's, wherever the list
    // stands in the text; a base address on the same host is followed.
    const QByteArray Own = Description(
        "<deviceList><device><UDN>uuid:child</UDN><serviceList>" +
        Service("/child", "urn:upnp-org:serviceId:Child") +
        "</serviceList></device></deviceList><serviceList>" +
        Service("own", "urn:upnp-org:serviceId:Own") + "</serviceList>");
    // The copy is needed because replace() changes the array in place and Own is const.
    const auto First = ParseGatewayDescription(
        QByteArray(Own).replace("<specVersion>",
                                "<URLBase>http://192.168.1.1:49000/base/</URLBase><specVersion>"),
        QString::fromLatin1(Location));
    ASSERT_TRUE(First);
    EXPECT_EQ(ServiceIdTail(First->ServiceId), QStringLiteral("Own"));
    // "own" has no leading slash, so it is appended to the base's directory /base/, and the port
    // comes from URLBase, 49000 instead of 5000.
    EXPECT_EQ(First->ControlUrl, QStringLiteral("http://192.168.1.1:49000/base/own"));
}

TEST(UPnPParseTest, DescriptionsThatCouldLeadElsewhereOrExhaustAreRefused)
{
    const QByteArray Good = Description("<serviceList>" + Service("/ctl") + "</serviceList>");
    // Most rows below are variations of this description; were it refused itself, their refusals
    // would prove nothing.
    ASSERT_TRUE(ParseGatewayDescription(Good, QString::fromLatin1(Location)));
    QByteArray Deep = "<serviceList>" + Service("/ctl") + "</serviceList>";
    // Wraps the service in MaxDeviceDepth devices, and Description adds the root device around
    // them: with a limit of 4, the service would sit in the fifth device.
    for (int I = 0; I < MaxDeviceDepth; ++I)
        Deep = "<deviceList><device><UDN>uuid:d</UDN>" + Deep + "</device></deviceList>";
    // Some rows remain well-formed XML, so only the rule they name can refuse them: spaces after
    // the root element are legal and merely add length, and "toor" replaces both the opening and
    // the closing tag. An empty control address needs a rule of its own, because resolving it
    // would yield the description's own URL.
    const struct
    {
        const char* Why;
        QByteArray Xml;
    } Refused[] = {
        {"actions sent to another host",
         Description("<serviceList>" + Service("http://10.9.9.9/ctl") + "</serviceList>")},
        {"a base address on another host",
         QByteArray(Good).replace("<specVersion>",
                                  "<URLBase>http://10.9.9.9/</URLBase><specVersion>")},
        {"an external entity",
         Description("<serviceList>" + Service("/ctl") + "</serviceList>",
                     "<!DOCTYPE root [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>")
             .replace("Home", "&x;")},
        {"an internal entity",
         Description("<serviceList>" + Service("/ctl") + "</serviceList>",
                     "<!DOCTYPE root [<!ENTITY x \"lol\">]>")},
        {"no WAN counter service",
         Description("<serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                     "WANIPConnection:1</serviceType><controlURL>/c</controlURL></service>"
                     "</serviceList>")},
        {"no control address",
         Description("<serviceList>" + Service("") + "</serviceList>")},
        {"devices nested too deep", Description(Deep)},
        {"a field too long",
         QByteArray(Good).replace("Home", QByteArray(MaxDescriptionField + 1, 'h'))},
        {"too long", Good + QByteArray(MaxDescription, ' ')},
        {"not well-formed", Good.left(Good.size() - 10)},
        {"another root element", QByteArray(Good).replace("root", "toor")},
    };
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Why);
        EXPECT_FALSE(ParseGatewayDescription(C.Xml, QString::fromLatin1(Location)));
    }
}

} // namespace
