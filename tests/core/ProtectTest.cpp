#include "core/Protect.h"

#include "TestUtil.h"
#include "core/Exceptions.h"
#include "core/SQLiteDB.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Fewer rounds than real hashes so the table tests stay quick; the default
// count is checked once on its own.
constexpr int QuickRounds = 1000;

mode_t ModeOf(const QString& Path)
{
    struct stat Info
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(Path).constData(), &Info), 0) << Path.toStdString();
    return Info.st_mode & 07777;
}

QByteArray ReadAll(const QString& Path)
{
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Path.toStdString();
    return File.readAll();
}

// Secrets of several scripts: the stored form must carry any UTF-8 text.
const QString Secrets[] = {
    QStringLiteral("hunter2"),
    QStringLiteral("p\u00e4ssw\u00f6rd \u20ac"),
    QStringLiteral("\u5bc6\u7801\U0001F511"),
    QStringLiteral("pbkdf2-sha256$looks:like$a:prefix"),
    QString(300, QLatin1Char('x')),
};

// ---- settings password ----

TEST(PasswordHashTest, RoundTripAcceptsOnlyThePassword)
{
    for (const QString& Password : Secrets) {
        SCOPED_TRACE(Password.toStdString());
        const QString Stored = HashPassword(Password, QuickRounds);
        EXPECT_TRUE(IsPasswordHash(Stored));
        EXPECT_FALSE(Stored.contains(Password));
        bool NeedsRehash = true;
        EXPECT_TRUE(VerifyPassword(Password, Stored, &NeedsRehash));
        // Fewer rounds than new hashes get: accepted, but due for a new hash.
        EXPECT_TRUE(NeedsRehash);
        QStringList Wrongs = {Password + QLatin1Char('x'), Password.chopped(1),
                              QLatin1Char('#') + Password.mid(1), QString()};
        if (Password.toUpper() != Password)
            Wrongs << Password.toUpper();
        for (const QString& Wrong : Wrongs) {
            EXPECT_FALSE(VerifyPassword(Wrong, Stored, &NeedsRehash)) << Wrong.toStdString();
            EXPECT_FALSE(NeedsRehash);
        }
        // The salt makes each hash of one password different.
        EXPECT_NE(HashPassword(Password, QuickRounds), Stored);
    }
}

TEST(PasswordHashTest, DefaultRoundsNeedNoNewHash)
{
    const QString Stored = HashPassword(QStringLiteral("s3cret"));
    const QStringList Parts = Stored.split(QLatin1Char('$'));
    ASSERT_EQ(Parts.size(), 4) << Stored.toStdString();
    EXPECT_EQ(Parts[0], QStringLiteral("pbkdf2-sha256"));
    EXPECT_EQ(Parts[1].toInt(), PasswordIterations);
    EXPECT_EQ(QByteArray::fromBase64(Parts[2].toLatin1()).size(), 16); // salt
    bool NeedsRehash = true;
    EXPECT_TRUE(VerifyPassword(QStringLiteral("s3cret"), Stored, &NeedsRehash));
    EXPECT_FALSE(NeedsRehash);
}

TEST(PasswordHashTest, LegacyPlainPasswordAcceptedAndFlagged)
{
    const QString Legacy = QStringLiteral("old p\u00e4ss");
    bool NeedsRehash = false;
    ASSERT_TRUE(VerifyPassword(Legacy, Legacy, &NeedsRehash));
    EXPECT_TRUE(NeedsRehash);
    EXPECT_FALSE(VerifyPassword(QStringLiteral("old pass"), Legacy, &NeedsRehash));
    EXPECT_FALSE(NeedsRehash);

    // What the next save stores: the hash, which still accepts the password
    // and no longer asks for another.
    const QString Rehashed = HashPassword(Legacy);
    EXPECT_FALSE(Rehashed.contains(Legacy));
    EXPECT_TRUE(VerifyPassword(Legacy, Rehashed, &NeedsRehash));
    EXPECT_FALSE(NeedsRehash);
    // The hash text itself typed at the prompt is not a password.
    EXPECT_FALSE(VerifyPassword(Rehashed, Rehashed));
}

TEST(PasswordHashTest, NoPasswordAcceptsOnlyEmpty)
{
    EXPECT_EQ(HashPassword(QString()), QString());
    bool NeedsRehash = true;
    EXPECT_TRUE(VerifyPassword(QString(), QString(), &NeedsRehash));
    EXPECT_FALSE(NeedsRehash);
    EXPECT_FALSE(VerifyPassword(QStringLiteral("x"), QString()));
}

// A damaged hash accepts nothing, not even its own text as a plain password.
TEST(PasswordHashTest, DamagedHashAcceptsNothing)
{
    const QString Good = HashPassword(QStringLiteral("pw"), QuickRounds);
    const QStringList Parts = Good.split(QLatin1Char('$'));
    const QString Salt = Parts[2];
    const QString Hash = Parts[3];
    const QString Cases[] = {
        QStringLiteral("pbkdf2-sha256$"),
        QStringLiteral("pbkdf2-sha256$1000$%1").arg(Salt),
        QStringLiteral("pbkdf2-sha256$0$%1$%2").arg(Salt, Hash),
        QStringLiteral("pbkdf2-sha256$2000000000$%1$%2").arg(Salt, Hash),
        QStringLiteral("pbkdf2-sha256$abc$%1$%2").arg(Salt, Hash),
        QStringLiteral("pbkdf2-sha256$1000$%1$%2").arg(QStringLiteral("!!notbase64"), Hash),
        QStringLiteral("pbkdf2-sha256$1000$%1$%2").arg(Salt, Hash.left(8)),
        QStringLiteral("pbkdf2-sha256$1000$%1$%2$extra").arg(Salt, Hash),
    };
    for (const QString& Stored : Cases) {
        SCOPED_TRACE(Stored.toStdString());
        bool NeedsRehash = true;
        EXPECT_FALSE(VerifyPassword(QStringLiteral("pw"), Stored, &NeedsRehash));
        EXPECT_FALSE(VerifyPassword(Stored, Stored, &NeedsRehash));
        EXPECT_FALSE(NeedsRehash);
    }
    EXPECT_TRUE(VerifyPassword(QStringLiteral("pw"), Good));
}

// ---- secrets with the key file ----

// A private $XDG_CONFIG_HOME and the key-file backend for each test; both are
// put back afterwards.
class FileKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FEnv = std::make_unique<TEnvGuard>("XDG_CONFIG_HOME", ConfigHome());
        FSaved = SetSecretBackend(std::make_unique<TFileKeySecrets>());
    }
    void TearDown() override
    {
        SetSecretBackend(std::move(FSaved));
        FEnv.reset();
    }
    QString ConfigHome() const { return FDir.filePath(QStringLiteral("config")); }
    QString KeyFolder() const { return ConfigHome() + QStringLiteral("/tallbex"); }
    QString KeyFile() const { return KeyFolder() + QStringLiteral("/secret.key"); }

    QTemporaryDir FDir;
    std::unique_ptr<TEnvGuard> FEnv;
    std::unique_ptr<TSecretBackend> FSaved;
};

TEST_F(FileKeyTest, RoundTripCreatesPrivateKey)
{
    ASSERT_FALSE(QFileInfo::exists(KeyFile()));
    EXPECT_EQ(TFileKeySecrets::DefaultKeyFile(), KeyFile());
    for (const QString& Secret : Secrets) {
        SCOPED_TRACE(Secret.toStdString());
        const QString Stored = ProtectSecret(Secret, QStringLiteral("EmailPassword"));
        EXPECT_TRUE(Stored.startsWith(QStringLiteral("aes256gcm:v1:"))) << Stored.toStdString();
        EXPECT_FALSE(Stored.contains(Secret));
        // A fresh nonce each time: equal secrets do not show as equal texts.
        EXPECT_NE(ProtectSecret(Secret, QStringLiteral("EmailPassword")), Stored);
        bool WasPlain = true;
        const auto Back = UnprotectSecret(Stored, &WasPlain);
        ASSERT_TRUE(Back.has_value());
        EXPECT_EQ(*Back, Secret);
        EXPECT_FALSE(WasPlain);
    }
    EXPECT_EQ(ModeOf(KeyFolder()), 0700u);
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(QFileInfo(KeyFile()).size(), 32);
    // Only the key is left in the folder, no half-written temporaries.
    EXPECT_EQ(QDir(KeyFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("secret.key")});
}

TEST_F(FileKeyTest, EmptyAndLegacyPlainValues)
{
    EXPECT_EQ(ProtectSecret(QString(), QStringLiteral("RouterCommunity")), QString());
    EXPECT_FALSE(QFileInfo::exists(KeyFile())); // nothing to protect, no key needed
    bool WasPlain = true;
    EXPECT_EQ(UnprotectSecret(QString(), &WasPlain), QString());
    EXPECT_FALSE(WasPlain);
    for (const QString& Legacy : Secrets) {
        EXPECT_EQ(UnprotectSecret(Legacy, &WasPlain), Legacy);
        EXPECT_TRUE(WasPlain);
    }
}

TEST_F(FileKeyTest, UnchangedSecretKeepsItsStoredText)
{
    const QString Name = QStringLiteral("RouterConnString");
    const QString Stored = ProtectSecret(QStringLiteral("public"), Name);
    EXPECT_EQ(ProtectSecret(QStringLiteral("public"), Name, Stored), Stored);
    const QString Changed = ProtectSecret(QStringLiteral("private"), Name, Stored);
    EXPECT_NE(Changed, Stored);
    EXPECT_EQ(UnprotectSecret(Changed), QStringLiteral("private"));
    // A legacy plain text equal to the secret is protected, not kept.
    const QString FromLegacy =
        ProtectSecret(QStringLiteral("public"), Name, QStringLiteral("public"));
    EXPECT_TRUE(FromLegacy.startsWith(QStringLiteral("aes256gcm:v1:")));
}

// Whatever cannot be decrypted reads as missing, never as the stored text.
TEST_F(FileKeyTest, TamperedTextReadsAsMissing)
{
    const QString Stored =
        ProtectSecret(QStringLiteral("hunter2"), QStringLiteral("EmailPassword"));
    const QString Prefix = QStringLiteral("aes256gcm:v1:");
    const QByteArray Raw = QByteArray::fromBase64(Stored.mid(Prefix.size()).toLatin1());
    ASSERT_EQ(Raw.size(), 12 + 7 + 16);
    auto Flipped = [&](int Index) {
        QByteArray Changed = Raw;
        Changed[Index] = static_cast<char>(Changed[Index] ^ 0x01);
        return Prefix + QString::fromLatin1(Changed.toBase64());
    };
    const struct
    {
        const char* What;
        QString Stored;
    } Cases[] = {
        {"nonce", Flipped(0)},
        {"ciphertext", Flipped(12 + 3)},
        {"tag", Flipped(static_cast<int>(Raw.size()) - 1)},
        {"truncated", Prefix + QString::fromLatin1(Raw.left(20).toBase64())},
        {"tag cut off", Prefix + QString::fromLatin1(Raw.chopped(16).toBase64())},
        {"not base64", Stored + QStringLiteral("*")},
        {"other version", QStringLiteral("aes256gcm:v2:") + Stored.mid(Prefix.size())},
        {"keyring item",
         QStringLiteral("secret-service:") + QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {"keyring garbage", QStringLiteral("secret-service:nothing")},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        bool WasPlain = true;
        EXPECT_EQ(UnprotectSecret(Case.Stored, &WasPlain), std::nullopt);
        EXPECT_FALSE(WasPlain);
    }
    EXPECT_EQ(UnprotectSecret(Stored), QStringLiteral("hunter2"));
}

TEST_F(FileKeyTest, WrongOrLostKeyReadsAsMissing)
{
    const QString Stored =
        ProtectSecret(QStringLiteral("hunter2"), QStringLiteral("EmailPassword"));
    const QByteArray Key = ReadAll(KeyFile());

    QByteArray Other = Key;
    Other[0] = static_cast<char>(Other[0] ^ 0x80);
    {
        QFile File(KeyFile());
        ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
        File.write(Other);
    }
    ASSERT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(UnprotectSecret(Stored), std::nullopt);

    ASSERT_TRUE(QFile::remove(KeyFile()));
    EXPECT_EQ(UnprotectSecret(Stored), std::nullopt);
    // Reading does not invent a new key that could never open the old text.
    EXPECT_FALSE(QFileInfo::exists(KeyFile()));
}

TEST_F(FileKeyTest, KeyFileOpenToOthersIsRefused)
{
    const QString Stored =
        ProtectSecret(QStringLiteral("hunter2"), QStringLiteral("EmailPassword"));
    const QByteArray Key = ReadAll(KeyFile());
    for (const mode_t Mode : {0640, 0604, 0620, 0602, 0610}) {
        SCOPED_TRACE(Mode);
        ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), Mode), 0);
        EXPECT_THROW(ProtectSecret(QStringLiteral("x"), QStringLiteral("EmailPassword")),
                     Exception);
        EXPECT_THROW(UnprotectSecret(Stored), Exception);
        // Refused, not replaced: the key still opens what it encrypted.
        EXPECT_EQ(ReadAll(KeyFile()), Key);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(KeyFile()).constData(), 0600), 0);
    EXPECT_EQ(UnprotectSecret(Stored), QStringLiteral("hunter2"));
}

TEST_F(FileKeyTest, LinkedKeyFileIsRefused)
{
    const QString Elsewhere = FDir.filePath(QStringLiteral("elsewhere.key"));
    {
        QFile File(Elsewhere);
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(QByteArray(32, 'k'));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(Elsewhere).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(KeyFolder()));
    ASSERT_TRUE(QFile::link(Elsewhere, KeyFile()));
    EXPECT_THROW(ProtectSecret(QStringLiteral("x"), QStringLiteral("EmailPassword")), Exception);
}

// Stands in for the Secret Service: items in a map, keyed by the id in the text.
class TFakeKeyring final : public TSecretBackend
{
public:
    explicit TFakeKeyring(QMap<QString, QByteArray>& Items) : FItems(Items) {}
    QString Prefix() const override { return QStringLiteral("secret-service:"); }
    QString Protect(const QByteArray& Plain, const QString& Name) override
    {
        const QString Stored = Prefix() + Name + QString::number(FItems.size());
        FItems.insert(Stored, Plain);
        return Stored;
    }
    std::optional<QByteArray> Unprotect(const QString& Stored) override
    {
        const auto It = FItems.constFind(Stored);
        return It == FItems.cend() ? std::nullopt : std::optional<QByteArray>(*It);
    }
    void Forget(const QString& Stored) override { FItems.remove(Stored); }

private:
    QMap<QString, QByteArray>& FItems;
};

// A value saved while no keyring was offered still reads once one is; one
// saved in the keyring reads as missing when the keyring is gone.
TEST_F(FileKeyTest, EachTextReadsThroughItsOwnBackend)
{
    const QString FromFile =
        ProtectSecret(QStringLiteral("file secret"), QStringLiteral("EmailPassword"));
    QMap<QString, QByteArray> Items;
    auto FileBackend = SetSecretBackend(std::make_unique<TFakeKeyring>(Items));

    const QString FromKeyring =
        ProtectSecret(QStringLiteral("keyring secret"), QStringLiteral("RouterCommunity"));
    EXPECT_TRUE(FromKeyring.startsWith(QStringLiteral("secret-service:")));
    EXPECT_EQ(UnprotectSecret(FromKeyring), QStringLiteral("keyring secret"));
    EXPECT_EQ(UnprotectSecret(FromFile), QStringLiteral("file secret"));
    // Re-saving an unchanged file-key secret keeps its text; a changed one
    // goes to the keyring.
    EXPECT_EQ(
        ProtectSecret(QStringLiteral("file secret"), QStringLiteral("EmailPassword"), FromFile),
        FromFile);
    EXPECT_TRUE(ProtectSecret(QStringLiteral("new"), QStringLiteral("EmailPassword"), FromFile)
                    .startsWith(QStringLiteral("secret-service:")));
    ForgetSecret(FromFile); // not a keyring text: nothing to drop
    EXPECT_EQ(UnprotectSecret(FromFile), QStringLiteral("file secret"));
    ForgetSecret(FromKeyring);
    EXPECT_EQ(UnprotectSecret(FromKeyring), std::nullopt);

    const QString Again = ProtectSecret(QStringLiteral("kept"), QStringLiteral("RouterCommunity"));
    SetSecretBackend(std::move(FileBackend));
    bool WasPlain = true;
    EXPECT_EQ(UnprotectSecret(Again, &WasPlain), std::nullopt);
    EXPECT_FALSE(WasPlain);
}

// ---- the stored database holds no secret ----

// Counts the lines of File holding the bytes of Pattern, with grep from the
// system as the independent reader; grep -P with \xHH escapes in the C locale
// matches raw bytes, so UTF-16 forms with their zero bytes are found too.
int GrepCount(const QString& File, const QByteArray& Pattern)
{
    QString Escaped;
    for (const char Byte : Pattern)
        Escaped +=
            QStringLiteral("\\x%1").arg(static_cast<unsigned char>(Byte), 2, 16, QLatin1Char('0'));
    QProcess Process;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    Process.setProcessEnvironment(Env);
    Process.start(QStringLiteral("/bin/grep"), {QStringLiteral("-a"), QStringLiteral("-c"),
                                                QStringLiteral("-P"), Escaped, File});
    if (!Process.waitForFinished(60000)) {
        ADD_FAILURE() << "grep did not finish: " << Process.errorString().toStdString();
        return -1;
    }
    // grep exits 1 when nothing matched, 2 on errors.
    EXPECT_LE(Process.exitCode(), 1) << Process.readAllStandardError().toStdString();
    return Process.readAllStandardOutput().trimmed().toInt();
}

QByteArray Utf16(const QString& Text)
{
    return QByteArray(reinterpret_cast<const char*>(Text.utf16()), Text.size() * 2);
}

TEST_F(FileKeyTest, DatabaseFilesHoldNoSecret)
{
    const QString DBFile = FDir.filePath(QStringLiteral("tallbex.db"));
    const QString WalFile = DBFile + QStringLiteral("-wal");
    const QString Password = QStringLiteral("Passw\u00f6rdOfTheUser");
    const QString MailSecret = QStringLiteral("MailSecret\u5bc6\u7801");
    // Stored in clear on purpose, to show grep finds what is there.
    const QString Marker = QStringLiteral("VisibleMarkerText");

    TSQLiteDB DB(DBFile, false);
    DB.FetchTable(QStringLiteral("PRAGMA journal_mode=WAL"));
    ASSERT_EQ(DB.GetResultSet(1), QStringLiteral("wal"));
    DB.CloseTable();
    DB.ExecSQL(QStringLiteral("CREATE TABLE config (Key TEXT PRIMARY KEY, Value TEXT)"));
    const QString Rows[][2] = {
        {QStringLiteral("UserPass"), HashPassword(Password, QuickRounds)},
        {QStringLiteral("EmailPassword"),
         ProtectSecret(MailSecret, QStringLiteral("EmailPassword"))},
        {QStringLiteral("Marker"), Marker},
    };
    {
        TQueryGuard Query(DB, QStringLiteral("INSERT INTO config (Key, Value) VALUES (?, ?)"));
        for (const auto& Row : Rows) {
            DB.SetParamAsString(1, Row[0]);
            DB.SetParamAsString(2, Row[1]);
            DB.Exec();
        }
    }
    ASSERT_TRUE(QFileInfo::exists(WalFile));
    // The rows sit in the log until the connection closes and checkpoints.
    EXPECT_GE(GrepCount(WalFile, Marker.toUtf8()), 1);
    for (const QString& File : {DBFile, WalFile}) {
        for (const QString& Secret : {Password, MailSecret}) {
            SCOPED_TRACE((File + QLatin1Char(' ') + Secret).toStdString());
            EXPECT_EQ(GrepCount(File, Secret.toUtf8()), 0);
            EXPECT_EQ(GrepCount(File, Utf16(Secret)), 0);
        }
    }
    DB.Close();

    EXPECT_GE(GrepCount(DBFile, Marker.toUtf8()), 1);
    for (const QString& Secret : {Password, MailSecret}) {
        EXPECT_EQ(GrepCount(DBFile, Secret.toUtf8()), 0);
        EXPECT_EQ(GrepCount(DBFile, Utf16(Secret)), 0);
    }
    // And they read back through another connection.
    TSQLiteDB Again(DBFile, false, TOpenMode::omReadOnly);
    TQueryGuard Query(Again, QStringLiteral("SELECT Value FROM config WHERE Key = ?"));
    Again.SetParamAsString(1, QStringLiteral("EmailPassword"));
    ASSERT_TRUE(Again.Next());
    EXPECT_EQ(UnprotectSecret(Again.GetFieldAsString(0)), MailSecret);
    Again.ResetQuery();
    Again.SetParamAsString(1, QStringLiteral("UserPass"));
    ASSERT_TRUE(Again.Next());
    EXPECT_TRUE(VerifyPassword(Password, Again.GetFieldAsString(0)));
}

// ---- Secret Service ----

TEST(KeyringTest, NoSessionBusIsNotTried)
{
    QTemporaryDir Runtime;
    ASSERT_TRUE(Runtime.isValid());
    TEnvGuard Bus("DBUS_SESSION_BUS_ADDRESS", QString());
    TEnvGuard Dir("XDG_RUNTIME_DIR", Runtime.path());
    EXPECT_EQ(TKeyringSecrets::Connect(), nullptr);
}

// A private session bus for one test: dbus-daemon in a temporary folder, its
// address in DBUS_SESSION_BUS_ADDRESS while the object lives.
class TPrivateBus
{
public:
    TPrivateBus()
    {
        const QString Daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (Daemon.isEmpty() || !FDir.isValid())
            return;
        FAddress = QStringLiteral("unix:path=") + FDir.filePath(QStringLiteral("bus"));
        FDaemon.start(Daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                               QStringLiteral("--address=") + FAddress});
        // It prints its address once it listens.
        if (!FDaemon.waitForStarted(10000) || !FDaemon.waitForReadyRead(10000))
            return;
        FEnv = std::make_unique<TEnvGuard>("DBUS_SESSION_BUS_ADDRESS", FAddress);
    }
    ~TPrivateBus()
    {
        FEnv.reset();
        for (QProcess* Process : {&FKeyring, &FDaemon}) {
            if (Process->state() != QProcess::NotRunning) {
                Process->terminate();
                if (!Process->waitForFinished(10000))
                    Process->kill();
                Process->waitForFinished(10000);
            }
        }
    }
    bool Running() const { return FEnv != nullptr; }
    QProcess& Keyring() { return FKeyring; }

private:
    QTemporaryDir FDir;
    QString FAddress;
    QProcess FDaemon;
    QProcess FKeyring;
    std::unique_ptr<TEnvGuard> FEnv;
};

TEST(KeyringTest, BusWithoutSecretServiceGivesNothing)
{
    TPrivateBus Bus;
    if (!Bus.Running())
        GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    EXPECT_EQ(TKeyringSecrets::Connect(), nullptr);
}

TEST(KeyringTest, RoundTripThroughSecretService)
{
    const QString KeyringDaemon =
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (KeyringDaemon.isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon is not installed; no Secret Service to test with";
    QTemporaryDir Home;
    ASSERT_TRUE(Home.isValid());
    // The keyring files go to a throw-away data folder.
    TEnvGuard Data("XDG_DATA_HOME", Home.path());
    TEnvGuard Runtime("XDG_RUNTIME_DIR", Home.path());
    TPrivateBus Bus;
    if (!Bus.Running())
        GTEST_SKIP() << "dbus-daemon is not installed or did not start";
    Bus.Keyring().start(KeyringDaemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                        QStringLiteral("--components=secrets")});
    ASSERT_TRUE(Bus.Keyring().waitForStarted(10000));
    Bus.Keyring().write("test-keyring-password\n");
    Bus.Keyring().closeWriteChannel();

    // The daemon claims its bus name, then creates and unlocks the login
    // keyring, some time after it starts; libsecret keeps the first answer it
    // got, so ask only once the keyring file is there.
    const QString LoginKeyring = Home.filePath(QStringLiteral("keyrings/login.keyring"));
    for (int Try = 0; Try < 100 && !QFile::exists(LoginKeyring); ++Try)
        Bus.Keyring().waitForFinished(100);
    std::unique_ptr<TKeyringSecrets> Keyring;
    for (int Try = 0; Try < 50 && !Keyring; ++Try) {
        Keyring = TKeyringSecrets::Connect(5000);
        if (!Keyring)
            Bus.Keyring().waitForFinished(200);
    }
    if (!Keyring)
        GTEST_SKIP() << "gnome-keyring-daemon offered no unlocked default collection";

    struct TRestore
    {
        std::unique_ptr<TSecretBackend> Saved;
        ~TRestore() { SetSecretBackend(std::move(Saved)); }
    } Restore{SetSecretBackend(std::move(Keyring))};
    const QString Secret = QStringLiteral("community \u00e4\u5bc6");
    const QString Stored = ProtectSecret(Secret, QStringLiteral("RouterCommunity"));
    EXPECT_TRUE(Stored.startsWith(QStringLiteral("secret-service:"))) << Stored.toStdString();
    EXPECT_FALSE(Stored.contains(Secret));
    bool WasPlain = true;
    EXPECT_EQ(UnprotectSecret(Stored, &WasPlain), Secret);
    EXPECT_FALSE(WasPlain);
    EXPECT_EQ(ProtectSecret(Secret, QStringLiteral("RouterCommunity"), Stored), Stored);
    ForgetSecret(Stored);
    EXPECT_EQ(UnprotectSecret(Stored), std::nullopt);
}

} // namespace
