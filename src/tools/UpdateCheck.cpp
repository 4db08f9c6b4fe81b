/*
 * Fetches a version text over HTTP, compares it with the version compiled in and reports the
 * outcome through signals. CheckNow starts one worker thread, which runs FetchRemoteVersion and
 * posts the result back to Complete on the object's thread; Complete joins the worker, has
 * MakeOutcome word the result and emits Finished. CheckAuto puts an age test in front of CheckNow.
 * The worker reads no changing member except the atomic FCancel, so the remaining state needs no
 * lock, and at most one check runs at a time.
 */
#include "tools/UpdateCheck.h"

#include "core/Clock.h"
#include "core/DateTimeText.h"
#include "core/OptionValues.h"
#include "core/Translation.h"
#include "reports/Curl.h"

#include <QList>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <utility>

namespace {

// The version file holds a few bytes; anything this long is not one, and a
// misdirected endpoint must not fill the memory.
constexpr qsizetype MaxBodyBytes = 64 * 1024;
constexpr long MaxRedirects = 5;
// How many characters of an unrecognised answer the message quotes.
constexpr qsizetype QuotedAnswerLength = 16;

const char* const ApplicationTitle = "Tallbex";
const QString LineBreak = QStringLiteral("\r\n");

// WinINet's codes, the vocabulary the transfer errors are reported in.
enum : int
{
    ieTimeout = 12002,
    ieInvalidUrl = 12005,
    ieUnrecognizedScheme = 12006,
    ieNameNotResolved = 12007,
    ieOperationCancelled = 12017,
    ieCannotConnect = 12029,
    ieConnectionAborted = 12030,
    ieConnectionReset = 12031,
    ieInvalidCA = 12045,
    ieCertDateInvalid = 12037,
    ieCertNameInvalid = 12038,
    ieInvalidServerResponse = 12152,
    ieRedirectFailed = 12156,
    ieSecurityChannelError = 12157,
};

// OpenSSL's verification results that concern the certificate's dates.
constexpr long X509CertNotYetValid = 9;
constexpr long X509CertHasExpired = 10;
constexpr long X509HostnameMismatch = 62;

// True for the bytes 1 to 32, among them tab, CR, LF and space. A zero byte is not included: it
// ends up inside a piece, where IsInteger rejects it. Bytes above 127 give false whether char is
// signed or not.
bool IsSpaceOrControl(char C)
{
    return C >= 1 && C <= ' ';
}

// An optional sign and decimal digits within the range of an int.
bool IsInteger(const QByteArray& Piece)
{
    qsizetype At = 0;
    if (At < Piece.size() && (Piece[At] == '-' || Piece[At] == '+'))
        ++At;
    if (At == Piece.size())
        return false;
    qint64 Value = 0;
    for (; At < Piece.size(); ++At) {
        if (Piece[At] < '0' || Piece[At] > '9')
            return false;
        Value = Value * 10 + (Piece[At] - '0');
        // Checked after each digit, so a long run of digits stops here before Value can overflow
        // 64 bits.
        if (Value > qint64(1) << 31)
            return false;
    }
    // 2147483648 passes only with a minus sign, the lowest int being one further from zero than
    // the highest.
    return Piece[0] == '-' || Value < qint64(1) << 31;
}

// The state that the two libcurl callbacks share with FetchRemoteVersion. It is handed to libcurl
// by address and must outlast the transfer. Cancel is borrowed, and null means that the transfer
// cannot be cancelled.
struct TDownload
{
    QByteArray Body;
    bool TooLong = false;
    const std::atomic_bool* Cancel = nullptr;
};

size_t WriteBody(char* Data, size_t Size, size_t Count, void* User)
{
    auto* Download = static_cast<TDownload*>(User);
    const size_t Length = Size * Count;
    const qsizetype Room = MaxBodyBytes - Download->Body.size();
    // With 65000 bytes held, Room is 536: a block of 1000 keeps 536 bytes and stops the transfer.
    // What was kept still serves for the quotation in the error message.
    if (static_cast<qsizetype>(Length) > Room) {
        Download->Body.append(Data, Room);
        Download->TooLong = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    Download->Body.append(Data, static_cast<qsizetype>(Length));
    return Length;
}

// libcurl calls this repeatedly during the transfer, also while no data arrives; a nonzero return
// aborts it with CURLE_ABORTED_BY_CALLBACK. The flag is atomic because another thread may set it.
int Progress(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* Download = static_cast<const TDownload*>(User);
    return Download->Cancel != nullptr && Download->Cancel->load() ? 1 : 0;
}

// The WinINet code that says what went wrong in WinINet's words; 0 when no
// code fits.
int WinInetCodeOf(CURLcode Code, CURL* Handle)
{
    // Handle must still be the one whose transfer gave Code: two cases ask it for the system error
    // or the verification result behind the code.
    switch (Code) {
    case CURLE_OPERATION_TIMEDOUT:
        return ieTimeout;
    case CURLE_URL_MALFORMAT:
        return ieInvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ieUnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ieNameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return ieCannotConnect;
    case CURLE_ABORTED_BY_CALLBACK:
        return ieOperationCancelled;
    case CURLE_PARTIAL_FILE:
        return ieConnectionAborted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
        long OsError = 0;
        curl_easy_getinfo(Handle, CURLINFO_OS_ERRNO, &OsError);
        return OsError == ECONNRESET ? ieConnectionReset : ieConnectionAborted;
    }
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return ieInvalidServerResponse;
    case CURLE_TOO_MANY_REDIRECTS:
        return ieRedirectFailed;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long Verify = 0;
        curl_easy_getinfo(Handle, CURLINFO_SSL_VERIFYRESULT, &Verify);
        if (Verify == X509CertNotYetValid || Verify == X509CertHasExpired)
            return ieCertDateInvalid;
        // libcurl compares the host name itself, after a chain that verified.
        if (Verify == 0 || Verify == X509HostnameMismatch)
            return ieCertNameInvalid;
        return ieInvalidCA;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return ieSecurityChannelError;
    default:
        return 0;
    }
}

QString TransferErrorText(CURLcode Code, CURL* Handle)
{
    if (const int WinInetCode = WinInetCodeOf(Code, Handle))
        return WinInetErrorText(WinInetCode);
    // No WinINet code says it better than libcurl's own English text.
    return QString::fromUtf8(curl_easy_strerror(Code));
}

QString UnrecognisedAnswer(const QString& Detail)
{
    return Tr("The server has returned an unrecognized answer") + QStringLiteral(": ") + Detail;
}

QString ProxyAuthenticationMissing()
{
    return Tr("No proxy user name and password specified");
}

} // namespace

// A zero release is left out: 2, 1, 0 gives "2.1" and 2, 1, 3 gives "2.1.3". MakeOutcome compares
// text, so the served version has to be written in the same form to count as equal.
QString FormatLocalVersion(int Major, int Minor, int Release)
{
    if (Release == 0)
        return QStringLiteral("%1.%2").arg(Major).arg(Minor);
    return QStringLiteral("%1.%2.%3").arg(Major).arg(Minor).arg(Release);
}

QString GetLocalVersion()
{
#if defined(TALLBEX_VERSION_MAJOR) && defined(TALLBEX_VERSION_MINOR) &&                            \
    defined(TALLBEX_VERSION_PATCH)
    return FormatLocalVersion(TALLBEX_VERSION_MAJOR, TALLBEX_VERSION_MINOR, TALLBEX_VERSION_PATCH);
#else
    return QString();
#endif
}

// Unlike GetLocalVersion this keeps a zero patch number and is never empty, as it goes into the
// request address and the user agent: "2.1.0" here, "2.1" in the comparison.
QString AppVersionText()
{
#if defined(TALLBEX_VERSION_MAJOR) && defined(TALLBEX_VERSION_MINOR) &&                            \
    defined(TALLBEX_VERSION_PATCH)
    return QStringLiteral("%1.%2.%3")
        .arg(TALLBEX_VERSION_MAJOR)
        .arg(TALLBEX_VERSION_MINOR)
        .arg(TALLBEX_VERSION_PATCH);
#else
    return QStringLiteral("0.0.0");
#endif
}

// The version is added as a bare value without a name, and nothing is escaped. An endpoint without
// a question mark gets "?2.1.0", one ending in "?" or "&" gets just "2.1.0", and a query such as
// "?a=1" becomes "?a=1&2.1.0".
QString VersionRequestUrl(const QString& Endpoint, const QString& AppVersion)
{
    if (!Endpoint.contains(QLatin1Char('?')))
        return Endpoint + QLatin1Char('?') + AppVersion;
    if (Endpoint.endsWith(QLatin1Char('?')) || Endpoint.endsWith(QLatin1Char('&')))
        return Endpoint + AppVersion;
    return Endpoint + QLatin1Char('&') + AppVersion;
}

// Reads the body as pieces separated by a dot, by white space or by both, and joins them again
// with plain dots: " 2 . 1" gives "2.1", and so does "2 1". The digits are kept as written,
// leading zeros included, and the result is compared as text. Nothing is returned when the body is
// blank or a piece is not an integer.
std::optional<QString> NormaliseRemoteVersion(const QByteArray& Body)
{
    QList<QByteArray> Pieces;
    qsizetype At = 0;
    const qsizetype End = Body.size();
    auto SkipSpace = [&] {
        while (At < End && IsSpaceOrControl(Body[At]))
            ++At;
    };
    SkipSpace();
    while (At < End) {
        const qsizetype Start = At;
        while (At < End && !IsSpaceOrControl(Body[At]) && Body[At] != '.')
            ++At;
        // The piece is empty when the text starts with a dot or has two in a row; IsInteger then
        // rejects the whole answer.
        Pieces.append(Body.mid(Start, At - Start));
        SkipSpace();
        if (At < End && Body[At] == '.') {
            ++At;
            SkipSpace();
            // A "." with nothing but white space after it still asks for a
            // piece: "2.0.\n" is as incomplete as "2.0.".
            if (At == End)
                Pieces.append(QByteArray());
        }
    }
    if (Pieces.isEmpty())
        return std::nullopt;
    for (const QByteArray& Piece : std::as_const(Pieces))
        if (!IsInteger(Piece))
            return std::nullopt;
    return QString::fromLatin1(Pieces.join('.'));
}

QString WinInetErrorText(int Code)
{
    struct TRow
    {
        int Code;
        const char* Text;
    };
    static const TRow Rows[] = {
        {12001, "No more handles could be generated at this time."},
        {12002, "The request has timed out."},
        {12003, "An extended error was returned from the server."},
        {12004, "An internal error has occurred."},
        {12005, "The URL is invalid."},
        {12006, "The URL scheme could not be recognized or is not supported."},
        {12007, "The server name could not be resolved."},
        {12008, "The requested protocol could not be located."},
        {12009, "A request specified an invalid option value."},
        {12010, "The length of an option is incorrect for its type."},
        {12011, "The option can only be queried, not set."},
        {12012, "The Internet support is being shut down."},
        {12013, "FTP connect failed as user name is incorrect"},
        {12014, "FTP connect failed as password is incorrect"},
        {12015, "The log-on to the FTP server failed."},
        {12016, "The requested operation is invalid."},
        {12017, "The operation was canceled."},
        {12018, "The type of handle is incorrect for this operation."},
        {12019, "The handle is not in the correct state for this operation."},
        {12020, "The request cannot be made through a proxy."},
        {12021, "A required registry value could not be found."},
        {12022, "A required registry value has an incorrect type or value."},
        {12023, "Direct network access cannot be made at this time."},
        {12024, "An asynchronous request was given no context value."},
        {12025, "An asynchronous request was given no callback function."},
        {12026, "The operation could not be completed because requests are pending."},
        {12027, "The format of the request is invalid."},
        {12028, "The requested item could not be found."},
        {12029, "The attempt to connect to the server failed."},
        {12030, "The connection with the server has been terminated."},
        {12031, "The connection with the server has been reset."},
        {12032, "Calls for the WinInet function to redo the request."},
        {12033, "The request to the proxy was invalid."},
        {12036, "The request failed because the handle already exists."},
        {12037, "SSL certificate date is bad."},
        {12038, "SSL certificate common name is incorrect."},
        {12039, "A redirect moves the connection from plain HTTP to SSL."},
        {12040, "A redirect moves the connection from SSL to plain HTTP."},
        {12041, "The content is not entirely secure."},
        {12042, "Data is being posted and changed on a server that is not secure."},
        {12043, "Data is being posted to a server that is not secure."},
        // Two rows of the secure-channel family that libcurl's TLS failures
        // need and the table otherwise lacks.
        {ieInvalidCA, "The certificate authority is invalid or incorrect."},
        {12110, "An FTP operation is already in progress on this session."},
        {12111, "The FTP operation was not completed because the session was aborted."},
        {12130, "The Gopher server's data could not be parsed."},
        {12131, "The Gopher request must be made for a file locator."},
        {12132, "An error occurred while receiving data from the Gopher server."},
        {12133, "The end of the Gopher data has been reached."},
        {12134, "The Gopher locator is not valid."},
        {12135, "The type of the Gopher locator is not correct for this operation."},
        {12136, "The operation can only be made against a Gopher+ server."},
        {12137, "The requested Gopher attribute could not be found."},
        {12138, "The Gopher locator type is unknown."},
        {12150, "The requested header could not be found."},
        {12151, "The server did not return any headers."},
        {12152, "The server response could not be parsed."},
        {12153, "The supplied header is invalid."},
        {12154, "The request for header information is invalid."},
        {12155, "The header could not be added because it already exists."},
        {12156, "The redirection failed."},
        {ieSecurityChannelError, "An error occurred in the secure channel support."},
    };
    for (const TRow& Row : Rows)
        if (Row.Code == Code)
            return QString::fromLatin1(Row.Text);
    return QStringLiteral("Unknown error: %1").arg(Code);
}

// Blocks until the transfer ends, which is why CheckNow calls it on the worker thread. Either
// Version is set or Error says why not. The order of the tests after the transfer decides which
// message is given when several apply.
TRemoteVersionResult FetchRemoteVersion(const QString& Url, int TimeoutMs,
                                        const std::atomic_bool* Cancel)
{
    TRemoteVersionResult Result;
    InitCurl();
    const std::unique_ptr<CURL, TCurlCleanup> Handle(curl_easy_init());
    if (!Handle) {
        Result.Error = QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT));
        return Result;
    }
    CURL* const H = Handle.get();
    // Both headers: a cache between here and the server may honour either.
    curl_slist* Headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    Headers = curl_slist_append(Headers, "Pragma: no-cache");
    // libcurl does not copy the list, so it has to live until the transfer is over; this owner
    // frees it on every return path.
    const std::unique_ptr<curl_slist, TSlistCleanup> HeaderList(Headers);

    TDownload Download;
    Download.Cancel = Cancel;
    const QByteArray UrlBytes = Url.toUtf8();
    const QByteArray UserAgent = "Tallbex/" + AppVersionText().toLatin1();
    const long Timeout = TimeoutMs > 0 ? TimeoutMs : 30000;

    curl_easy_setopt(H, CURLOPT_URL, UrlBytes.constData());
    curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(H, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(H, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers);
    curl_easy_setopt(H, CURLOPT_USERAGENT, UserAgent.constData());
    // Always from the server: no connection kept from an earlier check.
    curl_easy_setopt(H, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(H, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 2L);
    // Signals cannot time out a name lookup on a worker thread.
    curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    // Half of the total is for connecting, 15 of the default 30 seconds. The floor matters for a
    // limit of 1 ms: half of it rounds to 0, which libcurl takes as its own, much longer default.
    curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, std::max(Timeout / 2, 1L));
    curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, Timeout);
    curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(H, CURLOPT_WRITEDATA, &Download);
    curl_easy_setopt(H, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(H, CURLOPT_XFERINFODATA, &Download);
    // The progress callback is off by default; without this line the Cancel flag would not be
    // looked at.
    curl_easy_setopt(H, CURLOPT_NOPROGRESS, 0L);
    // The proxy comes from http_proxy, https_proxy, all_proxy and no_proxy,
    // libcurl's default when CURLOPT_PROXY is left alone.

    const CURLcode Code = curl_easy_perform(H);
    long Status = 0;
    long ConnectStatus = 0;
    curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
    curl_easy_getinfo(H, CURLINFO_HTTP_CONNECTCODE, &ConnectStatus);

    // Tested before Code: when a proxy refuses the tunnel for an https address the transfer itself
    // fails, and the CONNECT status is what tells that credentials were missing.
    if (Status == 407 || ConnectStatus == 407) {
        Result.Error = ProxyAuthenticationMissing();
        return Result;
    }
    if (Code == CURLE_WRITE_ERROR && Download.TooLong) {
        Result.Error =
            UnrecognisedAnswer(QString::fromUtf8(Download.Body).left(QuotedAnswerLength));
        return Result;
    }
    if (Code != CURLE_OK) {
        Result.Error = TransferErrorText(Code, H);
        return Result;
    }
    if (Status != 200) {
        // Only a 200 carries the version file; an error page is not one.
        Result.Error = UnrecognisedAnswer(QStringLiteral("HTTP %1").arg(Status));
        return Result;
    }
    if (Download.Body.isEmpty()) {
        Result.Error = Tr("The server has returned no data");
        return Result;
    }
    Result.Version = NormaliseRemoteVersion(Download.Body);
    if (!Result.Version)
        Result.Error =
            UnrecognisedAnswer(QString::fromUtf8(Download.Body).left(QuotedAnswerLength));
    return Result;
}

// A new version or an unexpected error is shown even for a silent check; being up to date and
// failed reads are shown only when the check was not silent.
bool ShowsUpdateCheckOutcome(const TUpdateCheckOutcome& Outcome)
{
    switch (Outcome.Kind) {
    case TUpdateCheckKind::ucNewVersion:
    case TUpdateCheckKind::ucUnexpected:
        return true;
    case TUpdateCheckKind::ucUpToDate:
    case TUpdateCheckKind::ucCannotReadLocal:
    case TUpdateCheckKind::ucCannotReadRemote:
        return !Outcome.Silent;
    }
    return true;
}

TUpdateCheck::TUpdateCheck(QObject* Parent) : QObject(Parent), FLocalVersion(GetLocalVersion())
{
    qRegisterMetaType<TUpdateCheckOutcome>();
}

TUpdateCheck::~TUpdateCheck()
{
    // The flag comes first so that the transfer stops at its next progress call and Join need not
    // wait for the full time limit. The worker uses this object, so it must have ended before the
    // members go.
    FCancel = true;
    Join();
}

// Does nothing when no worker was started or it was joined already, so callers need not know.
// Destroying or reassigning a std::thread that is still joinable would end the program.
void TUpdateCheck::Join()
{
    if (FWorker.joinable())
        FWorker.join();
}

QString NoUpdateAddressText()
{
    return Tr("No address to check for updates is set");
}

// True means that a check is running or its outcome is queued, with Finished to follow; false
// means that no address is set and nothing was started. Call it on the object's thread, as
// FRunning, FSilent and FAutoDue are unguarded.
bool TUpdateCheck::CheckNow(bool Silent)
{
    const QString Endpoint = OptionValues.VersionFileURL.trimmed();
    if (Endpoint.isEmpty())
        return false;
    if (FRunning) {
        // A request that is not silent joins the silent check in progress and makes its outcome
        // visible; a silent request does not hush a visible check.
        if (FSilent && !Silent) {
            FSilent = false;
            Q_EMIT Started(false);
        }
        return true;
    }
    FRunning = true;
    FSilent = Silent;
    FAutoDue = false;
    // Clears a Cancel left over from an earlier check; otherwise the new transfer would be aborted
    // at once.
    FCancel = false;
    Join();
    if (FLocalVersion.isEmpty()) {
        // Nothing to compare with: no transfer, the outcome says why.
        QMetaObject::invokeMethod(
            this, [this] { Complete(TRemoteVersionResult()); }, Qt::QueuedConnection);
        return true;
    }
    Q_EMIT Started(Silent);
    const QString Url = VersionRequestUrl(Endpoint, AppVersionText());
    const int Timeout = FTimeoutMs;
    FWorker = std::thread([this, Url, Timeout] {
        TRemoteVersionResult Result;
        // An exception leaving a thread's function would end the program, so it is turned into a
        // result that MakeOutcome words as unexpected.
        try {
            Result = FetchRemoteVersion(Url, Timeout, &FCancel);
        } catch (const std::exception& E) {
            Result.Error = QString::fromLocal8Bit(E.what());
            Result.Unexpected = true;
        }
        // Dropped when the object is gone: its destructor has joined this
        // thread by then, and Qt discards events of a deleted receiver.
        QMetaObject::invokeMethod(
            this, [this, Result] { Complete(Result); }, Qt::QueuedConnection);
    });
    return true;
}

bool TUpdateCheck::CheckAuto()
{
    if (!OptionValues.AutoCheckEnabled)
        return false;
    constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;
    const QDateTime Now = CurrentClock().Now();
    const qint64 NowMs =
        qint64(DayNumber(Now.date())) * MsPerDay + Now.time().msecsSinceStartOfDay();
    // Full days in either direction, so a stored date far in the future does not block the checks.
    // With day 100 stored, day 107 at 23:59 gives 7 and is too early; day 108 at 00:00 gives 8 and
    // is due.
    const qint64 Days =
        std::abs(NowMs - qint64(OptionValues.LastAutoCheckDate) * MsPerDay) / MsPerDay;
    if (Days <= 7)
        return false;
    // A check already running is adopted as the automatic one.
    if (!FRunning && !CheckNow(true))
        return false;
    // Set after CheckNow, which clears it. Complete cannot have run in between, as it is queued to
    // this same thread.
    FAutoDue = true;
    return true;
}

// Only raises the flag and returns; the check still ends through Complete, normally as a failed
// read with the text for a cancelled operation. A transfer that has already finished is not
// undone.
void TUpdateCheck::Cancel()
{
    FCancel = true;
}

void TUpdateCheck::Complete(const TRemoteVersionResult& Result)
{
    // The worker posts this call as its last act, so the wait is short.
    Join();
    // Cleared before Finished is emitted, so that a connected slot can start the next check.
    FRunning = false;
    const bool AutoDue = std::exchange(FAutoDue, false);
    // The week restarts only when the server was heard; a failure tries again
    // at the next trigger.
    if (AutoDue && Result.Version && !FLocalVersion.isEmpty())
        OptionValues.LastAutoCheckDate = DayNumber(CurrentClock().Now().date());
    TUpdateCheckOutcome Outcome;
    try {
        Outcome = MakeOutcome(Result);
    } catch (const std::exception& E) {
        Outcome.Kind = TUpdateCheckKind::ucUnexpected;
        Outcome.Silent = FSilent;
        Outcome.Message = Tr("Unexpected exception occurred") + QStringLiteral(": ") +
                          QString::fromLocal8Bit(E.what());
    }
    Q_EMIT Finished(Outcome);
}

TUpdateCheckOutcome TUpdateCheck::MakeOutcome(const TRemoteVersionResult& Result) const
{
    TUpdateCheckOutcome Outcome;
    Outcome.Silent = FSilent;
    Outcome.Local = FLocalVersion;
    const QString Separator = QStringLiteral(": ");
    // This test comes first because CheckNow passes an empty result when there is no local
    // version, and the test for a missing remote version would otherwise blame the server.
    if (FLocalVersion.isEmpty()) {
        Outcome.Kind = TUpdateCheckKind::ucCannotReadLocal;
        Outcome.Message = Tr("Unable to read local version information") + Separator +
                          Tr("The program was built without a version number");
        return Outcome;
    }
    if (Result.Unexpected) {
        Outcome.Kind = TUpdateCheckKind::ucUnexpected;
        Outcome.Message = Tr("Unexpected exception occurred") + Separator + Result.Error;
        return Outcome;
    }
    if (!Result.Version) {
        Outcome.Kind = TUpdateCheckKind::ucCannotReadRemote;
        Outcome.Message =
            Tr("Unable to read remote version information") + Separator + Result.Error;
        return Outcome;
    }
    Outcome.Remote = *Result.Version;
    // Equal text means up to date; the numbers are not ordered, so the branch below takes every
    // other version as new.
    if (Outcome.Remote == Outcome.Local) {
        Outcome.Kind = TUpdateCheckKind::ucUpToDate;
        Outcome.Message =
            Tr("No new version is available at this time. You are using the latest version.");
        return Outcome;
    }
    Outcome.Kind = TUpdateCheckKind::ucNewVersion;
    Outcome.Message = FormatItem("New version of %s is available!", ApplicationTitle) + LineBreak +
                      LineBreak + Tr("Your version") + Separator + Outcome.Local + LineBreak +
                      Tr("New version") + Separator + Outcome.Remote;
    return Outcome;
}
