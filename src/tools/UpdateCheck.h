#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <optional>
#include <thread>

// The online version check: asks the version-file endpoint of the setting
// AutoUpdate/VersionFileURL which version is current and compares the answer,
// as text, with the running program's version. Any difference counts as a new
// version: there is no ordering of versions, so an older answer is reported
// too.

// "%d.%d.%d", or "%d.%d" when Release is 0: the form compared with the
// server's answer.
QString FormatLocalVersion(int Major, int Minor, int Release);
// The version this program was built as, in that form.
QString GetLocalVersion();
// The build's version as major.minor.release, always three numbers: the form
// the server receives in the query.
QString AppVersionText();
// The endpoint followed by AppVersion: "?" goes between when the endpoint has
// no query yet, nothing when it ends in "?" or "&", "&" otherwise.
QString VersionRequestUrl(const QString& Endpoint, const QString& AppVersion);

// The version file's content as a version text: integers separated by ".",
// white space and control characters around the pieces skipped, the pieces
// joined with "." as they stand ("2.00.5" stays "2.00.5"). Nothing when a
// piece is not an integer, when a "." ends the text, or when there is no piece.
std::optional<QString> NormaliseRemoteVersion(const QByteArray& Body);

// The English text of a WinINet error code, the vocabulary the transfer
// errors are reported in; "Unknown error: %d" for a code without a row.
QString WinInetErrorText(int Code);

// What one transfer of the version file gave.
struct TRemoteVersionResult
{
    std::optional<QString> Version; // the normalised answer
    QString Error;                  // why there is none
    bool Unexpected = false;        // the error is not a transfer or answer error
};

// One blocking GET of Url for a worker thread: a fresh connection with the
// no-cache headers, http and https only (redirects too), certificates always
// verified, proxies from the environment. TimeoutMs bounds the whole
// transfer; setting *Cancel stops it within a fraction of a second.
TRemoteVersionResult FetchRemoteVersion(const QString& Url, int TimeoutMs,
                                        const std::atomic_bool* Cancel = nullptr);

enum class TUpdateCheckKind
{
    ucUpToDate,
    ucNewVersion,
    ucCannotReadLocal,
    ucCannotReadRemote,
    ucUnexpected,
};

// The end of one check, for the user interface.
struct TUpdateCheckOutcome
{
    TUpdateCheckKind Kind = TUpdateCheckKind::ucUnexpected;
    QString Local;
    QString Remote;
    bool Silent = false;
    QString Message; // the text of the box, or of the update-found dialog

    // The remote version was read, whatever the comparison gave.
    bool Success() const
    {
        return Kind == TUpdateCheckKind::ucUpToDate || Kind == TUpdateCheckKind::ucNewVersion;
    }
};
Q_DECLARE_METATYPE(TUpdateCheckOutcome)

// Whether the outcome is shown: a silent check keeps quiet about "no new
// version" and about read errors, never about a new version or an unexpected
// error.
bool ShowsUpdateCheckOutcome(const TUpdateCheckOutcome& Outcome);

// Why no check can run: AutoUpdate/VersionFileURL is empty. The settings,
// the About window and the resident's message say it in these words.
QString NoUpdateAddressText();

// One check at a time, its transfer on a worker thread; the outcome comes
// back on the thread that owns the object, so the caller's thread never
// waits for the network. The settings are those of OptionValues, read and
// written on the owner thread only.
class TUpdateCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUpdateCheck)

public:
    explicit TUpdateCheck(QObject* Parent = nullptr);
    // Stops a running transfer and waits for its thread.
    ~TUpdateCheck() override;

    // The version compared with the answer; the build's unless set. An empty
    // text makes every check fail as "cannot read local version".
    void SetLocalVersion(const QString& Version) { FLocalVersion = Version; }
    // Bound of one transfer; the connection attempt gets at most half of it.
    void SetTimeoutMs(int Milliseconds) { FTimeoutMs = Milliseconds; }

    // Starts a check; false, and nothing happens, when no version-file
    // address is set. While a check runs no second one starts: a non-silent
    // request makes the running check non-silent (Started(false) again).
    bool CheckNow(bool Silent);
    // The weekly automatic check: when AutoCheckEnabled is on and more than 7
    // whole days lie between now and LastAutoCheckDate, a silent check, whose
    // success sets LastAutoCheckDate to today. True when it asked.
    bool CheckAuto();
    // Stops the running transfer; its outcome reports the cancellation.
    void Cancel();
    bool Running() const { return FRunning; }

Q_SIGNALS:
    // A check began (or became non-silent): the wait window's cue.
    void Started(bool Silent);
    void Finished(const TUpdateCheckOutcome& Outcome);

private:
    void Complete(const TRemoteVersionResult& Result);
    TUpdateCheckOutcome MakeOutcome(const TRemoteVersionResult& Result) const;
    void Join();

    QString FLocalVersion;
    int FTimeoutMs = 30000;
    bool FRunning = false;
    bool FSilent = true;
    bool FAutoDue = false; // a success of the running check is the weekly one
    std::atomic_bool FCancel{false};
    std::thread FWorker;
};
