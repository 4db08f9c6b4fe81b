#include "core/Protect.h"

#include "core/Exceptions.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gcrypt.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <libsecret/secret.h>

namespace {

const QString HashPrefix = QStringLiteral("pbkdf2-sha256$");
const QString FileKeyPrefix = QStringLiteral("aes256gcm:");
const QString FileKeyVersion = QStringLiteral("v1:");
const QString KeyringPrefix = QStringLiteral("secret-service:");

constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
// A tampered stored hash must not make a password check run for minutes.
constexpr int MaxIterations = 10000000;
constexpr int KeyBytes = 32;
constexpr int NonceBytes = 12;
constexpr int TagBytes = 16;

// Overwrites a buffer that held a secret before it is released.
class TWipe
{
public:
    explicit TWipe(QByteArray& Data) : FData(Data) {}
    ~TWipe()
    {
        if (!FData.isEmpty())
            explicit_bzero(FData.data(), FData.size());
    }
    TWipe(const TWipe&) = delete;
    TWipe& operator=(const TWipe&) = delete;

private:
    QByteArray& FData;
};

QString ErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// libgcrypt is set up once per process, unless the keyring library has done
// so already. No secure memory: the program wipes what it holds itself.
void InitCrypto()
{
    static std::once_flag Once;
    std::call_once(Once, [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return;
        if (!gcry_check_version(GCRYPT_VERSION))
            throw Exception(QStringLiteral("The cryptography library is older than this program "
                                           "was built for"));
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

// Equal-time comparison of two buffers of the same length.
bool SameBytes(const void* A, const void* B, size_t Length)
{
    const auto* X = static_cast<const volatile unsigned char*>(A);
    const auto* Y = static_cast<const volatile unsigned char*>(B);
    unsigned char Difference = 0;
    for (size_t I = 0; I < Length; ++I)
        Difference |= X[I] ^ Y[I];
    return Difference == 0;
}

QByteArray RandomBytes(int Count)
{
    InitCrypto();
    QByteArray Result(Count, Qt::Uninitialized);
    gcry_randomize(Result.data(), static_cast<size_t>(Count), GCRY_STRONG_RANDOM);
    return Result;
}

std::optional<QByteArray> FromBase64(const QString& Text)
{
    auto Decoded =
        QByteArray::fromBase64Encoding(Text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!Decoded)
        return std::nullopt;
    return std::move(Decoded.decoded);
}

QByteArray Pbkdf2(const QByteArray& Password, const QByteArray& Salt, int Iterations)
{
    InitCrypto();
    QByteArray Out(HashBytes, Qt::Uninitialized);
    if (gcry_kdf_derive(Password.constData(), static_cast<size_t>(Password.size()), GCRY_KDF_PBKDF2,
                        GCRY_MD_SHA256, Salt.constData(), static_cast<size_t>(Salt.size()),
                        static_cast<unsigned long>(Iterations), HashBytes, Out.data()) != 0)
        throw Exception(QStringLiteral("Cannot compute the password hash"));
    return Out;
}

// Equal-time comparison of texts of any length: compares their digests, so
// neither the content nor where the texts first differ shows in the timing.
bool SameText(const QByteArray& A, const QByteArray& B)
{
    InitCrypto();
    unsigned char DigestA[32];
    unsigned char DigestB[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, DigestA, A.constData(), static_cast<size_t>(A.size()));
    gcry_md_hash_buffer(GCRY_MD_SHA256, DigestB, B.constData(), static_cast<size_t>(B.size()));
    return SameBytes(DigestA, DigestB, sizeof(DigestA));
}

// The parts of a stored hash; nothing when the text is malformed.
struct THashParts
{
    int Iterations = 0;
    QByteArray Salt;
    QByteArray Hash;
};

std::optional<THashParts> ParseHash(const QString& Stored)
{
    const QStringList Parts = Stored.mid(HashPrefix.size()).split(QLatin1Char('$'));
    if (Parts.size() != 3)
        return std::nullopt;
    bool Ok = false;
    THashParts Result;
    Result.Iterations = Parts[0].toInt(&Ok);
    if (!Ok || Result.Iterations < 1 || Result.Iterations > MaxIterations)
        return std::nullopt;
    auto Salt = FromBase64(Parts[1]);
    auto Hash = FromBase64(Parts[2]);
    if (!Salt || !Hash || Salt->size() < 8 || Hash->size() != HashBytes)
        return std::nullopt;
    Result.Salt = *Salt;
    Result.Hash = *Hash;
    return Result;
}

// ---- key file ----

// Checks an open key file: ours, a regular file, no access for anyone else.
void CheckKeyFile(int Fd, const QString& Path)
{
    struct stat Info
    {
    };
    if (::fstat(Fd, &Info) != 0)
        throw Exception(QStringLiteral("Cannot read the key file %1: %2").arg(Path, ErrnoText()));
    if (!S_ISREG(Info.st_mode))
        throw Exception(QStringLiteral("The key file %1 is not a regular file").arg(Path));
    if (Info.st_uid != ::geteuid())
        throw Exception(QStringLiteral("The key file %1 belongs to another user").arg(Path));
    if ((Info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw Exception(
            QStringLiteral("The key file %1 is open to other users; allow access only to its owner "
                           "(chmod 600) or remove it")
                .arg(Path));
    if (Info.st_size != KeyBytes)
        throw Exception(QStringLiteral("The key file %1 is damaged").arg(Path));
}

// The key in Path, or nothing when the file does not exist; raises when it
// exists but is not fit for use.
std::optional<QByteArray> ReadKey(const QString& Path)
{
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw Exception(QStringLiteral("Cannot open the key file %1: %2").arg(Path, ErrnoText()));
    }
    QByteArray Key(KeyBytes, Qt::Uninitialized);
    try {
        CheckKeyFile(Fd, Path);
        qsizetype Done = 0;
        while (Done < KeyBytes) {
            const ssize_t Got = ::read(Fd, Key.data() + Done, static_cast<size_t>(KeyBytes - Done));
            if (Got < 0 && errno == EINTR)
                continue;
            if (Got <= 0)
                throw Exception(QStringLiteral("Cannot read the key file %1").arg(Path));
            Done += Got;
        }
    } catch (...) {
        ::close(Fd);
        explicit_bzero(Key.data(), Key.size());
        throw;
    }
    ::close(Fd);
    return Key;
}

// Writes a new key beside Path and links it into place, so another process
// that creates the key at the same time never sees a half-written file; the
// first one to link wins and both use its key.
QByteArray CreateKey(const QString& Path)
{
    const QString Folder = QFileInfo(Path).absolutePath();
    MakePrivateDirs(Folder);
    struct stat Info
    {
    };
    if (::stat(QFile::encodeName(Folder).constData(), &Info) != 0)
        throw Exception(QStringLiteral("Cannot read the folder %1: %2").arg(Folder, ErrnoText()));
    if (Info.st_uid != ::geteuid() || (Info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw Exception(
            QStringLiteral("The folder %1 may be changed by other users; it cannot hold the key")
                .arg(Folder));

    QByteArray Temp = QFile::encodeName(Path + QStringLiteral(".XXXXXX"));
    const int Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
    if (Fd < 0)
        throw Exception(QStringLiteral("Cannot create the key file %1: %2").arg(Path, ErrnoText()));
    QByteArray Key = RandomBytes(KeyBytes);
    bool Written = ::fchmod(Fd, 0600) == 0;
    qsizetype Done = 0;
    while (Written && Done < KeyBytes) {
        const ssize_t Put =
            ::write(Fd, Key.constData() + Done, static_cast<size_t>(KeyBytes - Done));
        if (Put < 0 && errno == EINTR)
            continue;
        Written = Put > 0;
        Done += Written ? Put : 0;
    }
    Written = Written && ::fsync(Fd) == 0;
    const QString Error = ErrnoText();
    ::close(Fd);
    const bool Linked =
        Written && ::link(Temp.constData(), QFile::encodeName(Path).constData()) == 0;
    const int LinkErrno = errno;
    ::unlink(Temp.constData());
    if (!Written) {
        explicit_bzero(Key.data(), Key.size());
        throw Exception(QStringLiteral("Cannot write the key file %1: %2").arg(Path, Error));
    }
    if (Linked)
        return Key;
    explicit_bzero(Key.data(), Key.size());
    if (LinkErrno != EEXIST)
        throw Exception(QStringLiteral("Cannot create the key file %1: %2")
                            .arg(Path, QString::fromLocal8Bit(std::strerror(LinkErrno))));
    if (auto Existing = ReadKey(Path))
        return *Existing;
    throw Exception(QStringLiteral("Cannot create the key file %1").arg(Path));
}

// AES-256 in GCM mode with the key and nonce set; closed at the end of a scope.
struct TCipherCtx
{
    TCipherCtx(const QByteArray& Key, const unsigned char* Nonce)
    {
        InitCrypto();
        if (gcry_cipher_open(&Ctx, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0)
            throw Exception(QStringLiteral("Cannot start the cipher"));
        Ready = gcry_cipher_setkey(Ctx, Key.constData(), static_cast<size_t>(Key.size())) == 0 &&
                gcry_cipher_setiv(Ctx, Nonce, NonceBytes) == 0;
    }
    ~TCipherCtx() { gcry_cipher_close(Ctx); }
    TCipherCtx(const TCipherCtx&) = delete;
    TCipherCtx& operator=(const TCipherCtx&) = delete;
    gcry_cipher_hd_t Ctx = nullptr;
    bool Ready = false;
};

// The prefix and version are authenticated with the ciphertext, so a text
// cannot be passed off as another version's.
QByteArray AssociatedData()
{
    return (FileKeyPrefix + FileKeyVersion).toLatin1();
}

auto Bytes(const QByteArray& Data)
{
    return reinterpret_cast<const unsigned char*>(Data.constData());
}

// ---- keyring ----

const SecretSchema* KeyringSchema()
{
    static const SecretSchema Schema = [] {
        SecretSchema S{};
        S.name = "org.tallbex.Secret";
        S.flags = SECRET_SCHEMA_NONE;
        S.attributes[0] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
        S.attributes[1] = {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return S;
    }();
    return &Schema;
}

// Whether a session bus can be reached without GLib starting one itself
// (its autolaunch spawns dbus-launch, which prints and may wait for X11).
bool SessionBusExists()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (Runtime.isEmpty())
        return false;
    struct stat Info
    {
    };
    return ::stat(QFile::encodeName(Runtime + QStringLiteral("/bus")).constData(), &Info) == 0 &&
           S_ISSOCK(Info.st_mode);
}

// The id of a keyring text, or empty when the text is not one of ours.
QString KeyringId(const QString& Stored)
{
    if (!Stored.startsWith(KeyringPrefix))
        return QString();
    const QString Id = Stored.mid(KeyringPrefix.size());
    return QUuid::fromString(Id).isNull() ? QString() : Id;
}

struct TAttributes
{
    explicit TAttributes(GHashTable* Table) : Table(Table) {}
    ~TAttributes() { g_hash_table_unref(Table); }
    TAttributes(const TAttributes&) = delete;
    TAttributes& operator=(const TAttributes&) = delete;
    GHashTable* Table;
};

QString TakeError(GError* Error)
{
    const QString Text = Error ? QString::fromUtf8(Error->message) : QString();
    g_clear_error(&Error);
    return Text;
}

// ---- chosen backend ----

std::mutex BackendMutex;
std::unique_ptr<TSecretBackend> CurrentBackend;

TSecretBackend& CurrentLocked()
{
    if (!CurrentBackend) {
        if (auto Keyring = TKeyringSecrets::Connect())
            CurrentBackend = std::move(Keyring);
        else
            CurrentBackend = std::make_unique<TFileKeySecrets>();
    }
    return *CurrentBackend;
}

} // namespace

// ---- password ----

QString HashPassword(const QString& Password, int Iterations)
{
    if (Password.isEmpty())
        return QString();
    Assert(Iterations >= 1 && Iterations <= MaxIterations, "Protect",
           QStringLiteral("password hash rounds out of range"));
    QByteArray Plain = Password.toUtf8();
    TWipe Wipe(Plain);
    const QByteArray Salt = RandomBytes(SaltBytes);
    const QByteArray Hash = Pbkdf2(Plain, Salt, Iterations);
    return HashPrefix + QString::number(Iterations) + QLatin1Char('$') +
           QString::fromLatin1(Salt.toBase64()) + QLatin1Char('$') +
           QString::fromLatin1(Hash.toBase64());
}

bool IsPasswordHash(const QString& Stored)
{
    return Stored.startsWith(HashPrefix);
}

bool VerifyPassword(const QString& Entered, const QString& Stored, bool* NeedsRehash)
{
    if (NeedsRehash)
        *NeedsRehash = false;
    if (Stored.isEmpty())
        return Entered.isEmpty();
    QByteArray Plain = Entered.toUtf8();
    TWipe Wipe(Plain);
    if (!IsPasswordHash(Stored)) {
        // An older database kept the password itself.
        QByteArray Old = Stored.toUtf8();
        TWipe WipeOld(Old);
        const bool Match = SameText(Plain, Old);
        if (NeedsRehash)
            *NeedsRehash = Match;
        return Match;
    }
    // A damaged hash accepts nothing; it is not read as a plain password,
    // which would let anyone who can write the table choose the password.
    const auto Parts = ParseHash(Stored);
    if (!Parts)
        return false;
    const QByteArray Hash = Pbkdf2(Plain, Parts->Salt, Parts->Iterations);
    const bool Match = SameBytes(Hash.constData(), Parts->Hash.constData(), HashBytes);
    if (NeedsRehash)
        *NeedsRehash = Match && Parts->Iterations < PasswordIterations;
    return Match;
}

// ---- key file backend ----

QString TFileKeySecrets::DefaultKeyFile()
{
    return XdgConfigHome() + QStringLiteral("/tallbex/secret.key");
}

QString TFileKeySecrets::KeyFile() const
{
    return FKeyFile.isEmpty() ? DefaultKeyFile() : FKeyFile;
}

QString TFileKeySecrets::Prefix() const
{
    return FileKeyPrefix;
}

QString TFileKeySecrets::Protect(const QByteArray& Plain, const QString& Name)
{
    (void)Name;
    const QString Path = KeyFile();
    auto Existing = ReadKey(Path);
    QByteArray Key = Existing ? std::move(*Existing) : CreateKey(Path);
    TWipe WipeKey(Key);

    const QByteArray Nonce = RandomBytes(NonceBytes);
    const QByteArray AAD = AssociatedData();
    QByteArray Out(NonceBytes + Plain.size() + TagBytes, Qt::Uninitialized);
    std::memcpy(Out.data(), Nonce.constData(), NonceBytes);
    auto* Cipher = reinterpret_cast<unsigned char*>(Out.data()) + NonceBytes;

    TCipherCtx C(Key, Bytes(Nonce));
    if (!C.Ready ||
        gcry_cipher_authenticate(C.Ctx, AAD.constData(), static_cast<size_t>(AAD.size())) != 0 ||
        gcry_cipher_encrypt(C.Ctx, Cipher, static_cast<size_t>(Plain.size()), Plain.constData(),
                            static_cast<size_t>(Plain.size())) != 0 ||
        gcry_cipher_gettag(C.Ctx, Cipher + Plain.size(), TagBytes) != 0)
        throw Exception(QStringLiteral("Cannot encrypt a secret"));
    return FileKeyPrefix + FileKeyVersion + QString::fromLatin1(Out.toBase64());
}

std::optional<QByteArray> TFileKeySecrets::Unprotect(const QString& Stored)
{
    if (!Stored.startsWith(FileKeyPrefix + FileKeyVersion))
        return std::nullopt;
    const auto Data = FromBase64(Stored.mid(FileKeyPrefix.size() + FileKeyVersion.size()));
    if (!Data || Data->size() < NonceBytes + TagBytes)
        return std::nullopt;
    // The key is never created here: a new key could not open what was
    // encrypted with the lost one.
    auto Key = ReadKey(KeyFile());
    if (!Key)
        return std::nullopt;
    TWipe WipeKey(*Key);

    const int PlainSize = static_cast<int>(Data->size()) - NonceBytes - TagBytes;
    const auto* In = Bytes(*Data);
    QByteArray Tag = Data->right(TagBytes);
    const QByteArray AAD = AssociatedData();
    QByteArray Plain(PlainSize, Qt::Uninitialized);
    auto* Out = reinterpret_cast<unsigned char*>(Plain.data());

    TCipherCtx C(*Key, In);
    const bool Ok =
        C.Ready &&
        gcry_cipher_authenticate(C.Ctx, AAD.constData(), static_cast<size_t>(AAD.size())) == 0 &&
        gcry_cipher_decrypt(C.Ctx, Out, static_cast<size_t>(PlainSize), In + NonceBytes,
                            static_cast<size_t>(PlainSize)) == 0 &&
        gcry_cipher_checktag(C.Ctx, Tag.constData(), TagBytes) == 0;
    if (!Ok) {
        explicit_bzero(Plain.data(), Plain.size());
        return std::nullopt;
    }
    return Plain;
}

// ---- keyring backend ----

std::unique_ptr<TKeyringSecrets> TKeyringSecrets::Connect(int TimeoutMs)
{
    if (!SessionBusExists())
        return nullptr;
    // libsecret's calls wait for the bus's own timeout (25 s); the probe runs
    // aside and is cancelled when the service is slow to answer.
    GCancellable* Cancel = g_cancellable_new();
    std::promise<SecretService*> Promise;
    std::future<SecretService*> Result = Promise.get_future();
    std::thread Probe([Cancel, &Promise] {
        GError* Error = nullptr;
        // GLib's shared session connection raises SIGTERM in the process when
        // the bus goes away; a vanished keyring must not end the monitor.
        GDBusConnection* Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, Cancel, &Error);
        g_clear_error(&Error);
        if (!Bus) {
            Promise.set_value(nullptr);
            return;
        }
        g_dbus_connection_set_exit_on_close(Bus, FALSE);
        SecretService* Service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, Cancel, &Error);
        g_clear_error(&Error);
        g_object_unref(Bus);
        if (Service) {
            // Storing into a locked collection would ask the user to unlock it;
            // at start-up nobody may be there to answer.
            SecretCollection* Default = secret_collection_for_alias_sync(
                Service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, Cancel, &Error);
            g_clear_error(&Error);
            const bool Usable = Default && !secret_collection_get_locked(Default);
            if (Default)
                g_object_unref(Default);
            if (!Usable) {
                g_object_unref(Service);
                Service = nullptr;
            }
        }
        Promise.set_value(Service);
    });
    if (Result.wait_for(std::chrono::milliseconds(TimeoutMs)) != std::future_status::ready)
        g_cancellable_cancel(Cancel);
    Probe.join();
    g_object_unref(Cancel);
    SecretService* Service = Result.get();
    if (!Service)
        return nullptr;
    return std::unique_ptr<TKeyringSecrets>(new TKeyringSecrets(Service));
}

TKeyringSecrets::~TKeyringSecrets()
{
    g_object_unref(static_cast<SecretService*>(FService));
}

QString TKeyringSecrets::Prefix() const
{
    return KeyringPrefix;
}

QString TKeyringSecrets::Protect(const QByteArray& Plain, const QString& Name)
{
    const QByteArray Id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
    const QByteArray Setting = Name.toUtf8();
    const QByteArray Label = QStringLiteral("Tallbex: %1").arg(Name).toUtf8();
    TAttributes Attributes(secret_attributes_build(KeyringSchema(), "id", Id.constData(), "setting",
                                                   Setting.constData(), nullptr));
    SecretValue* Value = secret_value_new(Plain.constData(), Plain.size(), "text/plain");
    GError* Error = nullptr;
    const gboolean Stored = secret_service_store_sync(
        static_cast<SecretService*>(FService), KeyringSchema(), Attributes.Table,
        SECRET_COLLECTION_DEFAULT, Label.constData(), Value, nullptr, &Error);
    secret_value_unref(Value);
    if (!Stored)
        throw Exception(QStringLiteral("Cannot store the secret %1 in the keyring: %2")
                            .arg(Name, TakeError(Error)));
    return KeyringPrefix + QString::fromLatin1(Id);
}

std::optional<QByteArray> TKeyringSecrets::Unprotect(const QString& Stored)
{
    const QByteArray Id = KeyringId(Stored).toLatin1();
    if (Id.isEmpty())
        return std::nullopt;
    TAttributes Attributes(secret_attributes_build(KeyringSchema(), "id", Id.constData(), nullptr));
    GError* Error = nullptr;
    SecretValue* Value = secret_service_lookup_sync(
        static_cast<SecretService*>(FService), KeyringSchema(), Attributes.Table, nullptr, &Error);
    g_clear_error(&Error);
    if (!Value)
        return std::nullopt;
    gsize Length = 0;
    const gchar* Data = secret_value_get(Value, &Length);
    QByteArray Plain(Data, static_cast<qsizetype>(Length));
    secret_value_unref(Value);
    return Plain;
}

void TKeyringSecrets::Forget(const QString& Stored)
{
    const QByteArray Id = KeyringId(Stored).toLatin1();
    if (Id.isEmpty())
        return;
    TAttributes Attributes(secret_attributes_build(KeyringSchema(), "id", Id.constData(), nullptr));
    GError* Error = nullptr;
    secret_service_clear_sync(static_cast<SecretService*>(FService), KeyringSchema(),
                              Attributes.Table, nullptr, &Error);
    // A stale item only costs space in the keyring; the setting no longer
    // refers to it, so failing to remove it is not worth an error.
    g_clear_error(&Error);
}

// ---- secrets ----

TSecretBackend& SecretBackend()
{
    std::lock_guard Guard(BackendMutex);
    return CurrentLocked();
}

std::unique_ptr<TSecretBackend> SetSecretBackend(std::unique_ptr<TSecretBackend> Backend)
{
    std::lock_guard Guard(BackendMutex);
    std::swap(Backend, CurrentBackend);
    return Backend;
}

QString ProtectSecret(const QString& Plain, const QString& Name, const QString& Previous)
{
    if (Plain.isEmpty())
        return QString();
    if (!Previous.isEmpty()) {
        bool WasPlain = false;
        const auto Old = UnprotectSecret(Previous, &WasPlain);
        if (Old && !WasPlain && *Old == Plain)
            return Previous;
    }
    QByteArray Bytes = Plain.toUtf8();
    TWipe Wipe(Bytes);
    std::lock_guard Guard(BackendMutex);
    return CurrentLocked().Protect(Bytes, Name);
}

std::optional<QString> UnprotectSecret(const QString& Stored, bool* WasPlain)
{
    if (WasPlain)
        *WasPlain = false;
    if (Stored.isEmpty())
        return QString();
    std::optional<QByteArray> Plain;
    if (Stored.startsWith(FileKeyPrefix) || Stored.startsWith(KeyringPrefix)) {
        std::lock_guard Guard(BackendMutex);
        TSecretBackend& Current = CurrentLocked();
        if (Stored.startsWith(Current.Prefix())) {
            Plain = Current.Unprotect(Stored);
        } else if (Stored.startsWith(FileKeyPrefix)) {
            // Saved while no keyring was offered; the key file still opens it.
            Plain = TFileKeySecrets().Unprotect(Stored);
        }
        // A keyring text while no keyring is reachable stays unreadable.
    } else {
        if (WasPlain)
            *WasPlain = true;
        return Stored;
    }
    if (!Plain)
        return std::nullopt;
    TWipe Wipe(*Plain);
    return QString::fromUtf8(*Plain);
}

void ForgetSecret(const QString& Stored)
{
    if (!Stored.startsWith(KeyringPrefix))
        return;
    std::lock_guard Guard(BackendMutex);
    TSecretBackend& Current = CurrentLocked();
    if (Current.Prefix() == KeyringPrefix)
        Current.Forget(Stored);
}
