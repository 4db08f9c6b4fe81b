#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// Protection of the secrets kept in the settings table: the settings password
// as a salted one-way hash, the other secrets (mail password, SNMP community,
// router connection string) in the user's Secret Service keyring or, when the
// session offers none, encrypted with a per-user key file. Every stored form
// names itself by a prefix, so a value reads back whichever way it was saved.

// PBKDF2 rounds for new password hashes; a stored hash with fewer is still
// accepted but reported as needing a new hash.
inline constexpr int PasswordIterations = 600000;

// "pbkdf2-sha256$<rounds>$<base64 salt>$<base64 hash>" with a fresh random salt;
// an empty password gives an empty text (no password set). Iterations below
// PasswordIterations only serve tests.
QString HashPassword(const QString& Password, int Iterations = PasswordIterations);

// Whether Entered is the password Stored describes. Stored may be a hash from
// HashPassword or, from older databases, the password itself; NeedsRehash is
// set when the caller should store HashPassword(Entered) instead (plain text or
// too few rounds). An empty Stored (no password) accepts only an empty Entered.
bool VerifyPassword(const QString& Entered, const QString& Stored, bool* NeedsRehash = nullptr);

// Whether Stored is in the hash form (not a legacy plain-text password).
bool IsPasswordHash(const QString& Stored);

// One way of keeping secrets; each owns the stored texts with its prefix.
class TSecretBackend
{
public:
    virtual ~TSecretBackend() = default;
    // The prefix of the texts this backend writes, e.g. "aes256gcm:".
    virtual QString Prefix() const = 0;
    // Returns the stored text for Plain (UTF-8, not empty); Name is the
    // setting's key. Raises Exception when the secret cannot be protected.
    virtual QString Protect(const QByteArray& Plain, const QString& Name) = 0;
    // The secret behind one of our texts, or nothing when it cannot be
    // recovered (wrong key, tampered text, keyring item gone). Raises
    // Exception when the means of recovery itself is unfit (a refused key file).
    virtual std::optional<QByteArray> Unprotect(const QString& Stored) = 0;
    // Drops what Stored refers to outside the database (a keyring item).
    virtual void Forget(const QString& Stored) { (void)Stored; }
};

// AES-256-GCM with a random 32-byte key in $XDG_CONFIG_HOME/tallbex/secret.key
// (folder 0700, file 0600, created at the first Protect). Stored text:
// "aes256gcm:v1:<base64 of nonce|ciphertext|tag>". A key file that others may
// read or write, or that belongs to another user, is refused.
class TFileKeySecrets final : public TSecretBackend
{
public:
    // KeyFile empty: the per-user default, resolved at each use so a changed
    // $XDG_CONFIG_HOME is honoured.
    explicit TFileKeySecrets(QString KeyFile = QString()) : FKeyFile(std::move(KeyFile)) {}
    QString Prefix() const override;
    QString Protect(const QByteArray& Plain, const QString& Name) override;
    std::optional<QByteArray> Unprotect(const QString& Stored) override;

    QString KeyFile() const;
    static QString DefaultKeyFile();

private:
    QString FKeyFile;
};

// The desktop session's Secret Service (libsecret); the stored text is
// "secret-service:<id>", the id being an attribute of the keyring item.
class TKeyringSecrets final : public TSecretBackend
{
public:
    // Connects when a session bus exists and a Secret Service with an unlocked
    // default collection answers within TimeoutMs; nothing otherwise. Without
    // a session bus libsecret is not touched at all.
    static std::unique_ptr<TKeyringSecrets> Connect(int TimeoutMs = 2000);
    ~TKeyringSecrets() override;
    QString Prefix() const override;
    QString Protect(const QByteArray& Plain, const QString& Name) override;
    std::optional<QByteArray> Unprotect(const QString& Stored) override;
    void Forget(const QString& Stored) override;

private:
    explicit TKeyringSecrets(void* Service) : FService(Service) {}
    void* FService; // SecretService*, one reference held
};

// The backend ProtectSecret writes with: chosen on first use (keyring when
// TKeyringSecrets::Connect succeeds, else the key file) unless one was set.
TSecretBackend& SecretBackend();
// Replaces the backend (tests); nullptr goes back to choosing on next use.
// Returns the one it replaced.
std::unique_ptr<TSecretBackend> SetSecretBackend(std::unique_ptr<TSecretBackend> Backend);

// The stored form of Plain for the setting Name; empty stays empty. When
// Previous (the text stored so far) already holds Plain it is returned as it
// is, so an unchanged secret neither churns the database nor the keyring.
// Raises Exception when the secret cannot be protected.
QString ProtectSecret(const QString& Plain, const QString& Name,
                      const QString& Previous = QString());

// The secret behind a stored text. Empty gives empty. A text with a known
// prefix that cannot be recovered gives nothing (never the text itself). A
// text without a known prefix is a legacy plain-text value: it is returned as
// it is and WasPlain is set, so the caller protects it at the next save.
// Raises Exception when the key file exists but is refused (open to others,
// another user's, damaged): the user must fix it, and the stored text must
// not be overwritten meanwhile.
std::optional<QString> UnprotectSecret(const QString& Stored, bool* WasPlain = nullptr);

// Drops the keyring item a replaced stored text referred to; call it after
// the new text is committed. Does nothing for other forms.
void ForgetSecret(const QString& Stored);
