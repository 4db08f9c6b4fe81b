/*
 * Converts the SNMP version 3 credentials to and from one line of text with fields separated by
 * colons, and builds the credentials from the settings. Writing quotes the free-text fields and
 * reading goes through SplitConnectionFields, which undoes the quoting, so names and passwords may
 * hold colons and quotes. Parsing works on local copies and assigns the members last, and
 * ConfiguredSNMPAuth relies on this to keep the defaults when the string is refused.
 */
#include "measure/SNMPAuth.h"

#include "core/OptionValues.h"
#include "core/Translation.h"

#include <QStringList>
#include <algorithm>

namespace {

// Returns plain text unchanged; a:b becomes "a:b" and a"b becomes "a""b", which
// SplitConnectionFields turns back.
QString QuoteField(const QString& Field)
{
    if (!Field.contains(QLatin1Char(':')) && !Field.contains(QLatin1Char('"')))
        return Field;
    QString Doubled = Field;
    Doubled.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + Doubled + QLatin1Char('"');
}

// Being noreturn, it lets the parser leave NewLevel unset in the branch that refuses the level.
[[noreturn]] void Refuse(const char* Text)
{
    throw EConnectionStringError(Tr(Text));
}

} // namespace

// Walks the text once with a single state, inside or outside quotes; a colon ends a field only
// outside. For example, "a:b":authPriv gives the two fields a:b and authPriv. A quote left open
// takes the rest of the text into its field.
QStringList SplitConnectionFields(const QString& Text)
{
    QStringList Fields;
    QString Field;
    bool Quoted = false;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text.at(I);
        if (Quoted) {
            if (C == QLatin1Char('"')) {
                if (I + 1 < Text.size() && Text.at(I + 1) == QLatin1Char('"')) {
                    Field += C;
                    ++I;
                } else {
                    Quoted = false;
                }
            } else {
                Field += C;
            }
        } else if (C == QLatin1Char('"')) {
            Quoted = true;
        } else if (C == QLatin1Char(':')) {
            Fields << Field;
            Field.clear();
        } else {
            Field += C;
        }
    }
    // The last field has no colon after it. Empty text therefore gives one empty field, so the
    // list has at least one entry.
    Fields << Field;
    return Fields;
}

QString TSNMPAuthInfo::V3ConnectionString() const
{
    // SecLevel indexes the Levels array below, so a value outside 0 to 2 would read past it.
    Assert(SecLevel >= slNoAuthNoPriv && SecLevel <= slAuthPriv, "RouterComm",
           QStringLiteral("security level %1").arg(int(SecLevel)));
    Assert(EncType >= etMD5DES && EncType <= etSHA1AES, "RouterComm",
           QStringLiteral("encryption type %1").arg(int(EncType)));
    static const char* const Levels[] = {"noAuthNoPriv", "authNoPriv", "authPriv"};
    QStringList Fields{QuoteField(UserName), QString::fromLatin1(Levels[SecLevel])};
    if (SecLevel != slNoAuthNoPriv) {
        Fields << QString::fromLatin1(UsesSHA1() ? "sha1" : "md5") << QuoteField(AuthPass);
        if (SecLevel == slAuthPriv)
            Fields << QString::fromLatin1(UsesAES()         ? "aes"
                                          : UsesTripleDES() ? "3des"
                                                            : "des")
                   << QuoteField(DataPass);
    }
    return Fields.join(QLatin1Char(':'));
}

void TSNMPAuthInfo::SetV3ConnectionString(const QString& Text)
{
    const QStringList Fields = SplitConnectionFields(Text);
    if (Fields.size() < 2)
        Refuse("Insufficient arguments");
    const QString Level = Fields[1];
    TSNMPv3SecLevel NewLevel;
    if (Level.compare(QLatin1String("noAuthNoPriv"), Qt::CaseInsensitive) == 0)
        NewLevel = slNoAuthNoPriv;
    else if (Level.compare(QLatin1String("authNoPriv"), Qt::CaseInsensitive) == 0)
        NewLevel = slAuthNoPriv;
    else if (Level.compare(QLatin1String("authPriv"), Qt::CaseInsensitive) == 0)
        NewLevel = slAuthPriv;
    else
        Refuse("Incorrect security mode");
    // The present values are the starting point, so what the new level does not use is carried
    // through to the assignments at the end.
    TSNMPv3EncType NewType = EncType;
    QString NewAuth = AuthPass, NewData = DataPass;
    if (NewLevel != slNoAuthNoPriv) {
        if (Fields.size() < 4)
            Refuse("Insufficient arguments");
        if (Fields[2].compare(QLatin1String("md5"), Qt::CaseInsensitive) == 0)
            NewType = etMD5DES;
        else if (Fields[2].compare(QLatin1String("sha1"), Qt::CaseInsensitive) == 0)
            NewType = etSHA1DES;
        else
            Refuse("Incorrect hash name");
        NewAuth = Fields[3];
        if (NewLevel == slAuthPriv) {
            if (Fields.size() < 6)
                Refuse("Insufficient arguments");
            const QString Cipher = Fields[4];
            // The enumerators run DES, 3DES, AES for each hash, so the cipher is an offset from
            // the hash's DES value: sha1 gives 3, and aes adds 2 to make 5, etSHA1AES. Reordering
            // the enum would break this.
            if (Cipher.compare(QLatin1String("3des"), Qt::CaseInsensitive) == 0)
                NewType = static_cast<TSNMPv3EncType>(NewType + 1);
            else if (Cipher.compare(QLatin1String("aes"), Qt::CaseInsensitive) == 0)
                NewType = static_cast<TSNMPv3EncType>(NewType + 2);
            else if (Cipher.compare(QLatin1String("des"), Qt::CaseInsensitive) != 0)
                Refuse("Incorrect cipher name");
            NewData = Fields[5];
        }
    }
    // Nothing is taken from a string that does not read.
    UserName = Fields[0];
    SecLevel = NewLevel;
    EncType = NewType;
    AuthPass = NewAuth;
    DataPass = NewData;
}

TSNMPAuthInfo ConfiguredSNMPAuth(QString* Problem)
{
    TSNMPAuthInfo Auth;
    // Clamped so that the cast yields a named version: 7 becomes 3 and -1 becomes 0.
    Auth.Version = static_cast<TSNMPVersion>(std::clamp(OptionValues.SNMPVersion, 0, 3));
    Auth.Community = OptionValues.RouterCommunity;
    try {
        Auth.SetV3ConnectionString(OptionValues.RouterConnString);
    } catch (const EConnectionStringError& E) {
        // Written only on failure, so the caller's string keeps its earlier content after a good
        // read.
        if (Problem)
            *Problem = E.Message();
    }
    return Auth;
}
