/*
 * Checks and decodes what devices send: the SSDP answer to a search and the XML description it
 * points to. Both parsers return nothing when a rule is broken, not a partial result, and both
 * refuse input over a size limit. UrlOnHost links the two: the description's URL must lie on the
 * address that answered, and the control URL on the host of the description, so each step stays on
 * one host. No state is kept between calls.
 */
#include "measure/UPnPParse.h"

#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>
#include <algorithm>
#include <vector>

namespace {

constexpr QLatin1StringView GatewayType("urn:schemas-upnp-org:device:InternetGatewayDevice:");
constexpr QLatin1StringView CommonIfType(
    "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:");
constexpr qsizetype MaxLocation = 512;

// True for a null character or any other below the space, tabs and line breaks included.
bool HasControl(const QString& Text)
{
    return std::any_of(Text.cbegin(), Text.cend(), [](QChar C) { return C.isNull() || C < u' '; });
}

// An http URL whose host is the IPv4 address From, or nothing.
std::optional<QUrl> UrlOnHost(const QString& Text, const QHostAddress& Host)
{
    const QUrl Url(Text, QUrl::StrictMode);
    // No user part at all, not even an empty one ("http://@host").
    if (!Url.isValid() || Url.scheme() != QLatin1String("http") ||
        Url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return std::nullopt;
    // A host name does not parse as an address and leaves Named without the IPv4 protocol, so only
    // numeric hosts pass and no name is looked up. The port is not compared.
    const QHostAddress Named(Url.host());
    if (Named.protocol() != QAbstractSocket::IPv4Protocol || Named != Host)
        return std::nullopt;
    return Url;
}

} // namespace

std::optional<TSSDPAnswer> ParseSSDPAnswer(QByteArrayView Datagram, std::uint32_t From)
{
    if (Datagram.size() > MaxSSDPAnswer)
        return std::nullopt;
    // The lines are views into Datagram, not copies. They may end in CR LF or a bare LF, and a
    // last line without either still counts.
    const QList<QByteArrayView> Lines = [&] {
        QList<QByteArrayView> Result;
        qsizetype Start = 0;
        while (Start < Datagram.size()) {
            qsizetype End = Datagram.indexOf('\n', Start);
            if (End < 0)
                End = Datagram.size();
            QByteArrayView Line = Datagram.sliced(Start, End - Start);
            if (Line.endsWith('\r'))
                Line.chop(1);
            Result.push_back(Line);
            Start = End + 1;
        }
        return Result;
    }();
    if (Lines.isEmpty())
        return std::nullopt;
    // "HTTP/1.1 200 OK"
    const QByteArrayView Status = Lines.front();
    // The version takes characters 0 to 7 and " 200" characters 8 to 11, so at least 12 are needed
    // before the slice.
    if (!Status.startsWith("HTTP/1.") || Status.size() < 12 || Status.sliced(8, 4) != " 200")
        return std::nullopt;
    TSSDPAnswer Answer;
    QString Usn;
    for (qsizetype I = 1; I < Lines.size(); ++I) {
        // The first colon splits, so those within a URL stay in the value. Lines without a name
        // are skipped, and a header given twice keeps its last value.
        const qsizetype Colon = Lines[I].indexOf(':');
        if (Colon <= 0)
            continue;
        const QString Name = QString::fromLatin1(Lines[I].first(Colon)).trimmed();
        const QString Value = QString::fromUtf8(Lines[I].sliced(Colon + 1)).trimmed();
        if (Name.compare(QLatin1String("LOCATION"), Qt::CaseInsensitive) == 0)
            Answer.Location = Value;
        else if (Name.compare(QLatin1String("USN"), Qt::CaseInsensitive) == 0)
            Usn = Value;
        else if (Name.compare(QLatin1String("ST"), Qt::CaseInsensitive) == 0)
            Answer.St = Value;
    }
    // The prefix stops before the version number, so any version passes. A missing ST is empty and
    // fails here.
    if (!Answer.St.startsWith(GatewayType, Qt::CaseInsensitive))
        return std::nullopt;
    // A USN of "uuid:1234::urn:..." gives "uuid:1234"; one without "::" is taken whole.
    const qsizetype End = Usn.indexOf(QLatin1String("::"));
    Answer.Udn = End < 0 ? Usn : Usn.left(End);
    // The prefix "uuid:" is itself five characters, so something must follow it.
    if (!Answer.Udn.startsWith(QLatin1String("uuid:"), Qt::CaseInsensitive) ||
        Answer.Udn.size() <= 5 || Answer.Udn.size() > MaxDescriptionField ||
        HasControl(Answer.Udn))
        return std::nullopt;
    if (Answer.Location.size() > MaxLocation)
        return std::nullopt;
    // From is in network byte order, while QHostAddress takes host order. A missing LOCATION is
    // empty and fails here.
    const auto Location = UrlOnHost(Answer.Location, QHostAddress(qFromBigEndian(From)));
    if (!Location)
        return std::nullopt;
    // As read ("HTTP://", a default port spelt out): one spelling for one place.
    Answer.Location = Location->toString();
    return Answer;
}

std::optional<TGatewayDescription> ParseGatewayDescription(QByteArrayView Xml,
                                                           const QString& Location)
{
    if (Xml.size() > MaxDescription)
        return std::nullopt;
    const QUrl LocationUrl(Location, QUrl::StrictMode);
    // Host comes from Location itself, so the check below refuses anything but an http URL with a
    // numeric IPv4 host. Host is then the measure for the control URL at the end.
    const QHostAddress Host(LocationUrl.host());
    if (!UrlOnHost(Location, Host))
        return std::nullopt;

    // A matching service, noted with its place because the choice among several is made after the
    // whole document is read.
    struct TCandidate
    {
        std::vector<int> Path; // which device: child indexes from the root
        QString Type, Id, Control;
    };
    std::vector<TCandidate> Found;
    TGatewayDescription Result;
    QString UrlBase;

    QXmlStreamReader Reader(Xml.toByteArray());
    std::vector<int> Path;          // the device being read, as child indexes
    // Stays one longer than Path: its last value is the index the next device at this level gets.
    // The root device gets 0, so Path is {0} and Children {1, 0}; its second embedded device then
    // has Path {0, 1}.
    std::vector<int> Children{0};   // devices seen so far under each open device
    std::vector<QString> Open;      // the open elements' names
    bool Fail = false;
    // A leaf's text, bounded.
    const auto Leaf = [&](QString& Into) {
        // Reads past the element's end tag, so the loop sees no EndElement for it and its name
        // must not go on Open. A child element inside puts the reader in error, which ends the
        // loop.
        Into = Reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed();
        if (Into.size() > MaxDescriptionField)
            Fail = true;
    };
    TCandidate Service;
    bool InService = false;
    // Malformed XML ends the loop too, as atEnd is true after an error; hasError below tells that
    // from a proper end.
    while (!Fail && !Reader.atEnd()) {
        switch (Reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            Fail = true; // no entity of any kind is read
            break;
        case QXmlStreamReader::StartElement: {
            const QString Name = Reader.name().toString();
            const QString Parent = Open.empty() ? QString() : Open.back();
            if (Open.empty() && Name != QLatin1String("root")) {
                Fail = true;
                break;
            }
            // A device anywhere but under root or a deviceList refuses the document. The depth
            // limit bounds Path and Children.
            if (Name == QLatin1String("device")) {
                if (Path.size() >= static_cast<std::size_t>(MaxDeviceDepth) ||
                    (Parent != QLatin1String("root") && Parent != QLatin1String("deviceList"))) {
                    Fail = true;
                    break;
                }
                if (Parent == QLatin1String("root") && !Path.empty()) {
                    Fail = true; // one root device
                    break;
                }
                Path.push_back(Children.back()++);
                Children.push_back(0);
                Open.push_back(Name);
            } else if (Name == QLatin1String("service") && Parent == QLatin1String("serviceList") &&
                       !Path.empty()) {
                // A fresh candidate, so that no field carries over from the service before. Path
                // is copied because it changes as reading goes on.
                Service = TCandidate{Path, {}, {}, {}};
                InService = true;
                Open.push_back(Name);
            } else if (InService && Parent == QLatin1String("service") &&
                       (Name == QLatin1String("serviceType") || Name == QLatin1String("serviceId") ||
                        Name == QLatin1String("controlURL"))) {
                Leaf(Name == QLatin1String("serviceType") ? Service.Type
                     : Name == QLatin1String("serviceId") ? Service.Id
                                                          : Service.Control);
            } else if (Parent == QLatin1String("root") && Name == QLatin1String("URLBase")) {
                Leaf(UrlBase);
            } else if (Parent == QLatin1String("device") && Path.size() == 1 &&
                       (Name == QLatin1String("friendlyName") || Name == QLatin1String("UDN"))) {
                // A Path of one index is a device directly under root; the names of embedded
                // devices are passed over.
                Leaf(Name == QLatin1String("UDN") ? Result.Udn : Result.FriendlyName);
            } else {
                // Other elements are tracked too, so that their end tags pop the right name and
                // Parent stays correct.
                Open.push_back(Name);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (Open.empty())
                break;
            if (Open.back() == QLatin1String("device")) {
                // Path and Children shrink together, undoing the two pushes made at the device's
                // start.
                Path.pop_back();
                Children.pop_back();
            } else if (Open.back() == QLatin1String("service")) {
                InService = false;
                if (Service.Type.startsWith(CommonIfType, Qt::CaseInsensitive))
                    Found.push_back(Service);
            }
            Open.pop_back();
            break;
        default:
            break;
        }
    }
    if (Fail || Reader.hasError() || Result.Udn.isEmpty() || HasControl(Result.Udn) ||
        Found.empty())
        return std::nullopt;
    // The device's own services come before those of the devices within it.
    const auto First = std::min_element(Found.begin(), Found.end(),
                                        [](const TCandidate& A, const TCandidate& B) {
                                            // Vectors compare item by item and a prefix comes
                                            // first: {0} before {0, 0}, and {0, 0, 1} before {0,
                                            // 1}. Among equal paths min_element keeps the first in
                                            // the document.
                                            return A.Path < B.Path;
                                        });
    const QUrl Base = UrlBase.isEmpty() ? LocationUrl : QUrl(UrlBase, QUrl::StrictMode);
    // A relative control URL is completed from URLBase or, without one, from the description's
    // URL: against "/igd/desc.xml", "ctl" becomes "/igd/ctl" and "/ctl" stays as it is.
    const QUrl Control = Base.resolved(QUrl(First->Control, QUrl::StrictMode));
    // An empty control URL would resolve to the base itself, so it is refused separately. Whatever
    // URLBase says, the result must lie on Host.
    if (First->Control.isEmpty() || !UrlOnHost(Control.toString(), Host))
        return std::nullopt;
    // The friendly name is for display, so control characters are dropped from it; in the UDN,
    // which identifies the device, they refuse the description.
    Result.FriendlyName.removeIf([](QChar C) { return C < u' '; });
    Result.ServiceType = First->Type;
    Result.ServiceId = First->Id;
    Result.ControlUrl = Control.toString();
    return Result;
}

// Gives the part after the last colon: "urn:upnp-org:serviceId:WANCommonIFC1" gives
// "WANCommonIFC1". Without a colon lastIndexOf returns -1, the start becomes 0 and the whole text
// is returned.
QString ServiceIdTail(const QString& ServiceId)
{
    return ServiceId.mid(ServiceId.lastIndexOf(QLatin1Char(':')) + 1);
}
