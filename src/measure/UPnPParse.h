#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

// What the LAN says about Internet gateway devices, read without trusting it:
// every size is bounded, and every address a gateway names must be its own.

// One answer to an SSDP search for an Internet gateway device.
struct TSSDPAnswer
{
    QString Udn;      // "uuid:...", from the USN
    QString Location; // the root description, "http://<the responder>:<port>/..."
    QString St;       // the search target answered
};

// Limits on what a gateway may send.
inline constexpr qsizetype MaxSSDPAnswer = 2048;      // bytes of one datagram
inline constexpr qsizetype MaxDescription = 64 * 1024; // bytes of a description
inline constexpr qsizetype MaxDescriptionField = 256;  // characters of one of its texts
inline constexpr int MaxDeviceDepth = 8;               // devices within devices

// The answer in Datagram, from the IPv4 address From (network byte order), or
// nothing when it is not an Internet gateway device's answer, is too long, or
// its location names another host than the one that answered.
std::optional<TSSDPAnswer> ParseSSDPAnswer(QByteArrayView Datagram, std::uint32_t From);

// What the program needs of a gateway's root description.
struct TGatewayDescription
{
    QString Udn;          // the root device's
    QString FriendlyName; // the root device's, control characters left out
    QString ServiceType;  // the WANCommonInterfaceConfig service's, as the gateway writes it
    QString ServiceId;    // its identifier, e.g. "urn:upnp-org:serviceId:WANCommonIFC1"
    QString ControlUrl;   // where its actions are sent, absolute
};

// The description Xml read from Location (the SSDP answer's), or nothing when
// it is not well-formed XML, declares a document type (so no entity of any
// kind is read), exceeds the limits above, has no WANCommonInterfaceConfig
// service, or sends that service's actions to another host than Location's.
std::optional<TGatewayDescription> ParseGatewayDescription(QByteArrayView Xml,
                                                           const QString& Location);

// The part of a service identifier after its last ":" ("WANCommonIFC1").
QString ServiceIdTail(const QString& ServiceId);
