// The text form of the router's SNMP v3 credentials.

#include "measure/SNMPAuth.h"

#include <gtest/gtest.h>

namespace {

// Level, hash and cipher names are read in any letter case, and fields after the sixth are
// ignored. Where the string names no hash or cipher, a new object's MD5 and DES remain: authNoPriv
// with SHA1 gives etSHA1DES. In the quoted case the doubled quote becomes a single one, so the
// password reads pa"ss:word.
TEST(SNMPAuthTest, ConnectionStringsAreReadFieldByField)
{
    const struct
    {
        const char* Text;
        TSNMPv3SecLevel Level;
        TSNMPv3EncType Type;
        const char *User, *Auth, *Data;
    } Cases[] = {
        {"username:noAuthNoPriv", slNoAuthNoPriv, etMD5DES, "username", "", ""},
        {"bob:authnopriv:SHA1:secret12", slAuthNoPriv, etSHA1DES, "bob", "secret12", ""},
        {"bob:authPriv:md5:secret12:aes:private1", slAuthPriv, etMD5AES, "bob", "secret12",
         "private1"},
        {"bob:AUTHPRIV:sha1:secret12:3des:private1", slAuthPriv, etSHA13DES, "bob", "secret12",
         "private1"},
        {"bob:authPriv:sha1:secret12:des:private1:more:fields", slAuthPriv, etSHA1DES, "bob",
         "secret12", "private1"},
        // Quoted fields hold colons and doubled quotes.
        {R"("a:b":authNoPriv:md5:"pa""ss:word")", slAuthNoPriv, etMD5DES, "a:b", "pa\"ss:word", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        TSNMPAuthInfo Info;
        Info.SetV3ConnectionString(QString::fromUtf8(C.Text));
        EXPECT_EQ(Info.SecLevel, C.Level);
        EXPECT_EQ(Info.EncType, C.Type);
        EXPECT_EQ(Info.UserName, QString::fromUtf8(C.User));
        EXPECT_EQ(Info.AuthPass, QString::fromUtf8(C.Auth));
        EXPECT_EQ(Info.DataPass, QString::fromUtf8(C.Data));
        // Written again, it reads the same.
        TSNMPAuthInfo Again;
        // Compared with the first written form and not with the input, whose letter case and
        // surplus fields need not come back.
        Again.SetV3ConnectionString(Info.V3ConnectionString());
        EXPECT_EQ(Again.V3ConnectionString(), Info.V3ConnectionString());
        EXPECT_EQ(Again.UserName, Info.UserName);
        EXPECT_EQ(Again.AuthPass, Info.AuthPass);
    }
}

// Covers too few fields for the level, and unknown level, hash and cipher names, each with its own
// message.
TEST(SNMPAuthTest, AStringThatDoesNotReadIsRefusedAndChangesNothing)
{
    const struct
    {
        const char *Text, *Error;
    } Cases[] = {
        {"username", "Insufficient arguments"},
        {"bob:authNoPriv:md5", "Insufficient arguments"},
        {"bob:authPriv:md5:secret12:aes", "Insufficient arguments"},
        {"bob:everything", "Incorrect security mode"},
        {"bob:authNoPriv:sha256:secret12", "Incorrect hash name"},
        {"bob:authPriv:sha1:secret12:blowfish:private1", "Incorrect cipher name"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        TSNMPAuthInfo Info;
        // The user name and passwords here occur in none of the cases, and authPriv writes out all
        // the fields, so a half-applied string would show in the comparison.
        Info.SetV3ConnectionString(QStringLiteral("keep:authPriv:sha1:kept-pass:aes:kept-priv"));
        const QString Before = Info.V3ConnectionString();
        try {
            Info.SetV3ConnectionString(QString::fromUtf8(C.Text));
            ADD_FAILURE() << "accepted";
        } catch (const EConnectionStringError& E) {
            EXPECT_EQ(E.Message(), QString::fromUtf8(C.Error));
        }
        EXPECT_EQ(Info.V3ConnectionString(), Before);
    }
    // A level that needs fewer fields keeps the others for later.
    TSNMPAuthInfo Info;
    Info.SetV3ConnectionString(QStringLiteral("bob:authPriv:sha1:secret12:aes:private1"));
    // Only the level and the user are given now. Cipher and password stay in the object, while the
    // written string holds just the two fields this level needs.
    Info.SetV3ConnectionString(QStringLiteral("bob:noAuthNoPriv"));
    EXPECT_EQ(Info.EncType, etSHA1AES);
    EXPECT_EQ(Info.DataPass, QStringLiteral("private1"));
    EXPECT_EQ(Info.V3ConnectionString(), QStringLiteral("bob:noAuthNoPriv"));
}

} // namespace
