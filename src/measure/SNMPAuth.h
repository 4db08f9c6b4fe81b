#pragma once

#include "core/Exceptions.h"

#include <QString>

// The SNMP version and credentials of the router, and the text form of the
// version 3 credentials that the setting RouterConnString keeps.

enum TSNMPVersion : int
{
    pvDefault = 0, // the library's default version (v2c here)
    pvSNMPv1 = 1,
    pvSNMPv2c = 2,
    pvSNMPv3 = 3,
};

enum TSNMPv3SecLevel : int
{
    slNoAuthNoPriv = 0,
    slAuthNoPriv = 1,
    slAuthPriv = 2,
};

// The hash of the authentication with the privacy cipher.
enum TSNMPv3EncType : int
{
    etMD5DES = 0,
    etMD53DES = 1,
    etMD5AES = 2,
    etSHA1DES = 3,
    etSHA13DES = 4,
    etSHA1AES = 5,
};

// A parameter the user gave that cannot be used.
class EParameterProblem : public Exception
{
public:
    using Exception::Exception;
};

// A v3 connection string that does not read.
class EConnectionStringError final : public EParameterProblem
{
public:
    using EParameterProblem::EParameterProblem;
};

// A request to the router that failed, with the reason.
class ESNMPException final : public Exception
{
public:
    using Exception::Exception;
};

class TSNMPAuthInfo final
{
public:
    TSNMPVersion Version = pvDefault;
    QString Community = QStringLiteral("public");
    TSNMPv3SecLevel SecLevel = slNoAuthNoPriv;
    TSNMPv3EncType EncType = etMD5DES;
    QString UserName = QStringLiteral("username");
    QString AuthPass;
    QString DataPass; // the privacy password

    // "user:level[:hash:authpass[:cipher:privpass]]", each field that holds
    // ':' or '"' quoted with its quotes doubled.
    QString V3ConnectionString() const;
    // Raises EConnectionStringError ("Insufficient arguments", "Incorrect
    // security mode", "Incorrect hash name", "Incorrect cipher name"); the
    // fields a level does not use keep their values.
    void SetV3ConnectionString(const QString& Text);

    bool UsesSHA1() const noexcept { return EncType >= etSHA1DES; }
    bool UsesTripleDES() const noexcept { return EncType == etMD53DES || EncType == etSHA13DES; }
    bool UsesAES() const noexcept { return EncType == etMD5AES || EncType == etSHA1AES; }
};

// The SNMP version and credentials of the settings (SNMPVersion,
// RouterCommunity, RouterConnString). A connection string that does not read
// leaves the v3 fields at their defaults, and Problem (when given) says why.
TSNMPAuthInfo ConfiguredSNMPAuth(QString* Problem = nullptr);


// The fields of a connection string, quotes removed.
QStringList SplitConnectionFields(const QString& Text);
