#include "core/IPRanges.h"

#include "core/Exceptions.h"
#include "core/Translation.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

namespace {

bool IsKept(QChar C)
{
    const char16_t U = C.unicode();
    return U == u'-' || U == u'.' || U == u'/' || U == u':' || (U >= u'0' && U <= u'9') ||
           (U >= u'a' && U <= u'f') || (U >= u'A' && U <= u'F');
}

QString Filtered(const QString& Line)
{
    QString Text;
    Text.reserve(Line.size());
    for (const QChar C : Line)
        if (IsKept(C))
            Text += C;
    return Text;
}

// The prefix length of "/16" or "/255.255.0.0". A length that is 0, above 32
// or not a decimal number, and a mask that is not dotted IPv4 text, make the
// line invalid: nothing.
std::optional<int> PrefixLength(const QString& Text)
{
    if (Text.contains(QLatin1Char('.'))) {
        bool Valid = false;
        const TIPAddr Mask = DottedIPv4(Text, &Valid);
        if (!Valid)
            return std::nullopt;
        const int Bits = std::popcount(IPv4HostOrder(Mask));
        return Bits > 0 ? std::optional<int>(Bits) : std::nullopt;
    }
    // Digits only: the filter has left "-" and hexadecimal letters, which
    // QString::toInt would read as a sign or refuse.
    if (Text.isEmpty() || Text.size() > 2 ||
        !std::all_of(Text.begin(), Text.end(), [](QChar C) { return C.isDigit(); }))
        return std::nullopt;
    const int Length = Text.toInt();
    return Length >= 1 && Length <= 32 ? std::optional<int>(Length) : std::nullopt;
}

// The pair a filtered line stands for; nothing for an invalid line. Raises
// ParseAddress's EConvertError.
std::optional<TIPAddrPair> ReadLine(const QString& Text)
{
    const bool HasColon = Text.contains(QLatin1Char(':'));
    if (!HasColon && !Text.contains(QLatin1Char('.')))
        return std::nullopt;

    TIPAddr From, To;
    const qsizetype Slash = Text.indexOf(QLatin1Char('/'));
    if (Slash >= 0 && !HasColon) {
        const std::optional<int> Length = PrefixLength(Text.mid(Slash + 1));
        if (!Length)
            return std::nullopt;
        const std::uint64_t Size = std::uint64_t(1) << (32 - *Length);
        const std::uint32_t Lo =
            IPv4HostOrder(DottedIPv4(Text.left(Slash))) & ~static_cast<std::uint32_t>(Size - 1);
        From = IPv4FromHostOrder(Lo);
        To = IPv4FromHostOrder(static_cast<std::uint32_t>(Lo + Size - 1));
    } else if (const qsizetype Dash = Text.indexOf(QLatin1Char('-')); Dash >= 0) {
        From = ParseAddress(Text.left(Dash));
        To = ParseAddress(Text.mid(Dash + 1));
    } else {
        From = ParseAddress(Text);
        To = From;
    }

    if (From.Ver != To.Ver)
        return std::nullopt;
    for (const TIPAddr& End : {From, To})
        if (IsZeroAddress(End) || (End.Ver == atIPv4 && IPv4HostOrder(End) == 0xFFFFFFFFu))
            return std::nullopt;
    const TIPAddrPair Pair(From, To);
    return IsValidPair(Pair) ? std::optional<TIPAddrPair>(Pair) : std::nullopt;
}

} // namespace

TRangeImportResult ImportIPRanges(const QStringList& Lines, TIPAddrPairListEx& List)
{
    // The same test as List.Contains, by hash: a long file is not compared
    // line by line with every pair.
    QSet<std::pair<TIPAddr, TIPAddr>> Known;
    for (const TIPAddrPair& Pair : std::as_const(List))
        Known.insert({Pair.FLo, Pair.FHi});

    TRangeImportResult Result;
    for (const QString& Line : Lines) {
        const QString Text = Filtered(Line);
        if (Text.isEmpty())
            continue;
        const std::optional<TIPAddrPair> Pair = ReadLine(Text);
        if (!Pair || Known.contains({Pair->FLo, Pair->FHi})) {
            ++Result.Skipped;
            continue;
        }
        Known.insert({Pair->FLo, Pair->FHi});
        List.append(*Pair);
        ++Result.Imported;
    }
    return Result;
}

QString ExportIPRanges(const TIPAddrPairList& List)
{
    QString Text;
    for (const TIPAddrPair& Pair : List)
        Text += AddressToText(Pair.FLo) + QLatin1Char('-') + AddressToText(Pair.FHi) +
                QLatin1Char('\n');
    return Text;
}

QStringList RangeFileLines(const QByteArray& Data)
{
    const QStringConverter::Encoding Encoding =
        QStringConverter::encodingForData(Data).value_or(QStringConverter::Utf8);
    QStringDecoder Decoder(Encoding); // drops the byte order mark
    QString Text = Decoder.decode(Data);
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return Text.split(QLatin1Char('\n'));
}

TRangeImportResult ImportIPRangeFile(const QString& FileName, TIPAddrPairListEx& List)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open %1: %2").arg(FileName, File.errorString()));
    // Read one byte more than allowed: a device that does not know its size
    // is bounded all the same.
    const QByteArray Data = File.read(MaxRangeFileSize + 1);
    if (Data.size() > MaxRangeFileSize)
        throw Exception(FormatItem("The file %s is too large to import", FileName));
    if (File.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(FileName, File.errorString()));
    return ImportIPRanges(RangeFileLines(Data), List);
}

void ExportIPRangeFile(const QString& FileName, const TIPAddrPairList& List)
{
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot create %1: %2").arg(FileName, File.errorString()));
    if (File.write(ExportIPRanges(List).toUtf8()) < 0 || !File.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(FileName, File.errorString()));
}
