#pragma once

#include "core/IPUtil.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The ignore ranges as a text file: the range manager's Import and Export.

struct TRangeImportResult
{
    unsigned Imported = 0; // pairs appended to the list
    unsigned Skipped = 0;  // invalid lines and pairs the list already had
};

// Appends the pair of each line to List, in file order. A line keeps only
// "-", ".", "/", ":", digits and hexadecimal letters; one left empty counts
// nowhere. It is read as
//   an IPv4 prefix: "10.1.0.0/16" or "10.1.0.0/255.255.0.0" (a mask counts
//     its 1 bits), when it has "/" and no ":";
//   a range "From-To" of IPv4 or IPv6 addresses (ParseAddress), when it has "-";
//   a single address otherwise.
// A line is skipped when it has neither "." nor ":", when its ends differ in
// family, when an end is 0.0.0.0, 255.255.255.255 or ::, when From is above
// To, and when the list already Contains the pair.
//
// An address part with neither "." nor ":" ("10.0.0.1-" has an empty one)
// raises ParseAddress's EConvertError: the import stops there, and the pairs
// appended before stay in List.
TRangeImportResult ImportIPRanges(const QStringList& Lines, TIPAddrPairListEx& List);

// One line "From-To" (AddressToText of both ends) per pair, in list order,
// each ended by a line feed.
QString ExportIPRanges(const TIPAddrPairList& List);

// The lines of a range file: UTF-8 with or without a byte order mark (a file
// in UTF-16 or UTF-32 is read when it starts with its mark); CR LF, LF and
// CR all end a line. Bytes that are not UTF-8 (Latin-1 text) only ever stand
// for characters a line drops anyway.
QStringList RangeFileLines(const QByteArray& Data);

// The largest range file Import reads: far more ranges than anyone keeps.
inline constexpr qint64 MaxRangeFileSize = 1024 * 1024;

// Reads FileName and imports it as ImportIPRanges does. Raises Exception when
// the file cannot be read or is larger than MaxRangeFileSize (nothing is
// imported then), and what ImportIPRanges raises.
TRangeImportResult ImportIPRangeFile(const QString& FileName, TIPAddrPairListEx& List);
// Writes ExportIPRanges(List) as UTF-8 into FileName, whole or not at all
// (QSaveFile). Raises Exception when it cannot.
void ExportIPRangeFile(const QString& FileName, const TIPAddrPairList& List);
