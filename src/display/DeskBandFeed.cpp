/*
 * Passes graph points, a hint text and graph preferences between processes through a small
 * memory-mapped file, as little-endian values at fixed offsets. TInterComm opens, checks, maps and
 * locks the file, and the two classes after it read and write its bytes. TGraphFeed takes the lock
 * inside its own reads and writes; TGraphComm takes none, so its caller must hold one lock around
 * a whole exchange. Preferences are clamped when taken from OptionValues and checked again when
 * decoded, so both sets of limits have to agree.
 */
#include "display/DeskBandFeed.h"

#include "core/Exceptions.h"
#include "core/OptionValues.h"
#include "display/FixedScale.h"
#include "platform/SingleInstance.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it must run straight after the failed call, before a close can overwrite it.
QString SystemError(const QString& What, const QString& Path)
{
    return QStringLiteral("%1 %2: %3").arg(What, Path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The type of Value decides how many bytes are written, so changing a field's type in TGraphPrefs
// changes the stored layout too. Neither Put nor Get checks bounds.
template <typename T> void Put(std::uint8_t* To, std::size_t Offset, T Value)
{
    qToLittleEndian(Value, To + Offset);
}

template <typename T> T Get(const std::uint8_t* From, std::size_t Offset)
{
    return qFromLittleEndian<T>(From + Offset);
}

// Offsets within TGraphPrefs.
enum : std::size_t
{
    poBackColor = 0,
    poColorIn = 4,
    poColorOut = 8,
    poColorBoth = 12,
    poFrameColor = 16,
    poTextColor = 20,
    poTickColor = 24,
    poGradColor = 28,
    poMeasureUnit = 32,
    poEnableGradient = 33,
    poSmoothGraph = 34,
    poLeftToRight = 35,
    poFixedYAxis = 36,
    // Bytes 37 to 39 stay unused so that this four-byte value starts at a multiple of four; 45 to
    // 47 and 54 to 55 are skipped for the same reason.
    poFixedYAxisValue = 40,
    poLineType = 44,
    poLineStep = 48,
    poOverlayNumbers = 52,
    poRateFormat = 53,
    poMaxMeanSamples = 56,
    poGraphFontSize = 60,
    poGraphLineWidth = 64,
    poMonochrome = 68,
    poLogarithmic = 69,
};

// A byte other than 0 or 1 gives no value, which makes DecodeGraphPrefs refuse the whole record.
std::optional<bool> GetBool(const std::uint8_t* From, std::size_t Offset)
{
    if (From[Offset] > 1)
        return std::nullopt;
    return From[Offset] == 1;
}

bool InRange(std::int32_t Value, std::int32_t Low, std::int32_t High)
{
    return Value >= Low && Value <= High;
}

std::int32_t Clamped(int Value, int Low, int High)
{
    return std::clamp(Value, Low, High);
}

} // namespace

// Starts from zeroed bytes, so the gaps between fields are always 0. Ranges are not checked here:
// a value outside the limits of DecodeGraphPrefs is written as it is and then refused by the
// reader.
TGraphPrefsBytes EncodeGraphPrefs(const TGraphPrefs& P)
{
    TGraphPrefsBytes B{};
    std::uint8_t* D = B.data();
    Put(D, poBackColor, P.BackColor);
    Put(D, poColorIn, P.ColorIn);
    Put(D, poColorOut, P.ColorOut);
    Put(D, poColorBoth, P.ColorBoth);
    Put(D, poFrameColor, P.FrameColor);
    Put(D, poTextColor, P.TextColor);
    Put(D, poTickColor, P.TickColor);
    Put(D, poGradColor, P.GradColor);
    D[poMeasureUnit] = P.MeasureUnit;
    D[poEnableGradient] = P.EnableGradient;
    D[poSmoothGraph] = P.SmoothGraph;
    D[poLeftToRight] = P.LeftToRight;
    D[poFixedYAxis] = P.FixedYAxis;
    Put(D, poFixedYAxisValue, P.FixedYAxisValue);
    D[poLineType] = P.LineType;
    Put(D, poLineStep, P.LineStep);
    D[poOverlayNumbers] = P.OverlayDeskBandNumbers;
    D[poRateFormat] = P.RateFormat;
    Put(D, poMaxMeanSamples, P.MaxMeanSamples);
    Put(D, poGraphFontSize, P.GraphFontSize);
    Put(D, poGraphLineWidth, P.GraphLineWidth);
    D[poMonochrome] = P.Monochrome;
    D[poLogarithmic] = P.Logarithmic;
    return B;
}

// All or nothing: one bad field gives no preferences at all instead of a partly filled set.
// Colours are taken as they come. D must hold at least 70 bytes, since the last field read is the
// byte at offset 69.
std::optional<TGraphPrefs> DecodeGraphPrefs(const std::uint8_t* D)
{
    TGraphPrefs P;
    P.BackColor = Get<std::uint32_t>(D, poBackColor);
    P.ColorIn = Get<std::uint32_t>(D, poColorIn);
    P.ColorOut = Get<std::uint32_t>(D, poColorOut);
    P.ColorBoth = Get<std::uint32_t>(D, poColorBoth);
    P.FrameColor = Get<std::uint32_t>(D, poFrameColor);
    P.TextColor = Get<std::uint32_t>(D, poTextColor);
    P.TickColor = Get<std::uint32_t>(D, poTickColor);
    P.GradColor = Get<std::uint32_t>(D, poGradColor);
    P.MeasureUnit = D[poMeasureUnit];
    P.LineType = D[poLineType];
    P.RateFormat = D[poRateFormat];
    P.FixedYAxisValue = Get<std::int32_t>(D, poFixedYAxisValue);
    P.LineStep = Get<std::int32_t>(D, poLineStep);
    P.MaxMeanSamples = Get<std::int32_t>(D, poMaxMeanSamples);
    P.GraphFontSize = Get<std::int32_t>(D, poGraphFontSize);
    P.GraphLineWidth = Get<std::int32_t>(D, poGraphLineWidth);
    // These limits mirror the clamps in GraphPrefsFromOptions. Widening a clamp alone would make
    // readers drop the whole record: a line step of 101, say, fails here although every other
    // field is good.
    if (P.MeasureUnit > 1 || P.LineType > 2 || P.RateFormat > 3 || P.FixedYAxisValue < 0 ||
        !InRange(P.LineStep, 1, 100) || !InRange(P.MaxMeanSamples, 1, 3600) ||
        !InRange(P.GraphFontSize, 1, 200) || !InRange(P.GraphLineWidth, 1, 100))
        return std::nullopt;
    const std::pair<std::size_t, bool TGraphPrefs::*> Bools[] = {
        {poEnableGradient, &TGraphPrefs::EnableGradient},
        {poSmoothGraph, &TGraphPrefs::SmoothGraph},
        {poLeftToRight, &TGraphPrefs::LeftToRight},
        {poFixedYAxis, &TGraphPrefs::FixedYAxis},
        {poOverlayNumbers, &TGraphPrefs::OverlayDeskBandNumbers},
        {poMonochrome, &TGraphPrefs::Monochrome},
        {poLogarithmic, &TGraphPrefs::Logarithmic},
    };
    for (const auto& [Offset, Field] : Bools) {
        const std::optional<bool> Value = GetBool(D, Offset);
        if (!Value)
            return std::nullopt;
        P.*Field = *Value;
    }
    return P;
}

// Brings each ranged option within what DecodeGraphPrefs accepts, so an odd setting such as a line
// step of 0 is published as 1 and does not cost the reader the entire record.
TGraphPrefs GraphPrefsFromOptions()
{
    const auto& O = OptionValues;
    TGraphPrefs P;
    P.BackColor = static_cast<std::uint32_t>(O.ColorBack);
    P.ColorIn = static_cast<std::uint32_t>(O.ColorDataIn);
    P.ColorOut = static_cast<std::uint32_t>(O.ColorDataOut);
    P.ColorBoth = static_cast<std::uint32_t>(O.ColorDataBoth);
    P.FrameColor = static_cast<std::uint32_t>(O.ColorDataFrame);
    P.TextColor = static_cast<std::uint32_t>(O.ColorDataText);
    // There is no option for the tick colour: it follows the text colour, and
    // ApplyGraphPrefsToOptions does not read it back.
    P.TickColor = static_cast<std::uint32_t>(O.ColorDataText);
    P.GradColor = static_cast<std::uint32_t>(O.GradientColor);
    P.MeasureUnit = static_cast<std::uint8_t>(Clamped(O.Unit, 0, 1));
    P.EnableGradient = O.EnableGradient;
    P.SmoothGraph = O.EnableSmooth;
    P.LeftToRight = O.LeftToRight;
    P.FixedYAxis = O.FixedScale;
    // Capped while still 64 bits wide. A plain cast would turn 3,000,000,000 into -1,294,967,296,
    // which the decoder refuses; the cap gives 2,147,483,647.
    P.FixedYAxisValue = static_cast<std::int32_t>(std::min<std::uint64_t>(
        GetFixedScaleValueInBytes(), std::numeric_limits<std::int32_t>::max()));
    P.LineType = static_cast<std::uint8_t>(Clamped(O.LineType, 0, 2));
    P.LineStep = Clamped(O.LineStep, 1, 100);
    P.OverlayDeskBandNumbers = O.OverlayDeskBandNumbers;
    P.RateFormat = static_cast<std::uint8_t>(Clamped(O.RateUnit, 0, 3));
    P.MaxMeanSamples = Clamped(O.MaxMeanSamples, 1, 3600);
    P.GraphFontSize = Clamped(O.FontSize, 1, 200);
    P.GraphLineWidth = Clamped(O.GraphLineWidth, 1, 100);
    P.Monochrome = O.MonochromeGraphLabels;
    P.Logarithmic = O.LogScale;
    return P;
}

// Overwrites the options of the whole process, so it suits a program that takes its settings from
// the feed. The fixed scale comes back in bytes per second, whatever unit the publisher's own
// options used.
void ApplyGraphPrefsToOptions(const TGraphPrefs& P)
{
    auto& O = OptionValues;
    O.ColorBack = static_cast<int>(P.BackColor);
    O.ColorDataIn = static_cast<int>(P.ColorIn);
    O.ColorDataOut = static_cast<int>(P.ColorOut);
    O.ColorDataBoth = static_cast<int>(P.ColorBoth);
    O.ColorDataFrame = static_cast<int>(P.FrameColor);
    O.ColorDataText = static_cast<int>(P.TextColor);
    O.GradientColor = static_cast<int>(P.GradColor);
    O.Unit = P.MeasureUnit;
    O.EnableGradient = P.EnableGradient;
    O.EnableSmooth = P.SmoothGraph;
    O.LeftToRight = P.LeftToRight;
    O.FixedScale = P.FixedYAxis;
    O.FixedScaleValue = P.FixedYAxisValue;
    O.FixedScaleUnit = 0; // bytes per second
    O.LineType = P.LineType;
    O.LineStep = P.LineStep;
    O.OverlayDeskBandNumbers = P.OverlayDeskBandNumbers;
    O.RateUnit = P.RateFormat;
    O.MaxMeanSamples = P.MaxMeanSamples;
    O.FontSize = P.GraphFontSize;
    O.GraphLineWidth = P.GraphLineWidth;
    O.MonochromeGraphLabels = P.Monochrome;
    O.LogScale = P.Logarithmic;
}

// Stores UTF-16 units of two bytes each. The array starts zeroed, so a hint shorter than the limit
// is ended by the zeros behind it.
std::array<std::uint8_t, FeedHintBytes> EncodeHintInfo(const QString& Hint)
{
    std::array<std::uint8_t, FeedHintBytes> B{};
    qsizetype Count = std::min<qsizetype>(Hint.size(), FeedHintMaxChars);
    // A pair cut in two would leave the reader half a character.
    if (Count < Hint.size() && Count > 0 && Hint.at(Count - 1).isHighSurrogate())
        --Count;
    for (qsizetype I = 0; I < Count; ++I)
        Put(B.data(), static_cast<std::size_t>(I) * 2, Hint.at(I).unicode());
    return B;
}

QString DecodeHintInfo(const std::uint8_t* Bytes)
{
    QString Text;
    for (int I = 0; I < FeedHintMaxChars; ++I) {
        // A zero unit ends the text, but a hint of full length has none within the limit, so the
        // loop bound ends it instead. A NUL inside a hint cuts it there.
        const char16_t C = Get<char16_t>(Bytes, static_cast<std::size_t>(I) * 2);
        if (C == 0)
            break;
        Text.append(QChar(C));
    }
    // Steps over complete surrogate pairs and replaces a lone half with U+FFFD, so the result is
    // well-formed UTF-16 whatever the bytes held.
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text.at(I);
        if (C.isHighSurrogate() && I + 1 < Text.size() && Text.at(I + 1).isLowSurrogate())
            ++I;
        else if (C.isSurrogate())
            Text[I] = QChar::ReplacementCharacter;
    }
    return Text;
}

// Milliseconds of the monotonic clock, which setting the wall clock does not move and which all
// processes of one boot share. The 32-bit value wraps after about 49.7 days; unsigned subtraction
// still gives the right age across the wrap, as 5 - 4294967290 yields 11.
std::uint32_t DeskBandTickCount()
{
    timespec Now{};
    clock_gettime(CLOCK_MONOTONIC, &Now);
    const std::uint64_t Ms = static_cast<std::uint64_t>(Now.tv_sec) * 1000 +
                             static_cast<std::uint64_t>(Now.tv_nsec) / 1000000;
    return static_cast<std::uint32_t>(Ms);
}

std::optional<TFeedPoint> DecodeFeedPoint(const std::uint8_t* Region, std::size_t Size)
{
    if (Size < FeedSize)
        return std::nullopt;
    return TFeedPoint{Get<std::uint64_t>(Region, FeedDataInOffset),
                      Get<std::uint64_t>(Region, FeedDataOutOffset),
                      Get<std::uint32_t>(Region, FeedTimeStampOffset)};
}

// TInterComm

TInterComm::~TInterComm()
{
    Destroy();
}

// Any earlier mapping is released first, and the members are set only once everything has
// succeeded, so a throw leaves the object unmapped. Each failure after the open closes the
// descriptor before it throws.
void TInterComm::Create(const QString& UniqueName, bool OpenExisting, bool ReadOnly,
                        const QString& Folder)
{
    Destroy();
    QString Dir = Folder;
    if (Dir.isEmpty()) {
        Dir = TSingleInstance::RuntimeFolder();
        TSingleInstance::PrepareRuntimeFolder(Dir);
    }
    const QString Path = Dir + QLatin1Char('/') + UniqueName;
    const QByteArray Native = Path.toLocal8Bit();
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // keeps the open from hanging on a FIFO, which the file type test below then refuses.
    int Flags = (ReadOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!OpenExisting)
        Flags |= O_CREAT;
    const int Fd = ::open(Native.constData(), Flags, 0600);
    if (Fd < 0)
        throw Exception(SystemError(QStringLiteral("Cannot open"), Path));
    // Examines the open descriptor, not the path, so the answers hold for the very file that gets
    // mapped even if the name is replaced meanwhile.
    struct stat St{};
    if (::fstat(Fd, &St) != 0) {
        const QString Error = SystemError(QStringLiteral("Cannot examine"), Path);
        ::close(Fd);
        throw Exception(Error);
    }
    QString Refusal;
    // The first reason found is the one reported. The mode test refuses any right of group or
    // others: 0640 & 077 leaves 040, while the 0600 used at creation leaves 0.
    if (!S_ISREG(St.st_mode))
        Refusal = QStringLiteral("is not a regular file");
    else if (St.st_uid != ::geteuid())
        Refusal = QStringLiteral("belongs to another user");
    else if ((St.st_mode & 077) != 0)
        Refusal = QStringLiteral("may be used by other users");
    else if (St.st_nlink != 1)
        Refusal = QStringLiteral("has more than one name");
    else if (St.st_size < static_cast<off_t>(InterCommSize)) {
        // Only a writer that may create the file extends a short one, with zero bytes. The others
        // must refuse it, since touching a mapped page wholly past the end of a file raises
        // SIGBUS.
        if (ReadOnly || OpenExisting)
            Refusal = QStringLiteral("is shorter than %1 bytes").arg(InterCommSize);
        else if (::ftruncate(Fd, static_cast<off_t>(InterCommSize)) != 0)
            Refusal = SystemError(QStringLiteral("cannot be sized:"), QString());
    }
    if (!Refusal.isEmpty()) {
        ::close(Fd);
        throw Exception(QStringLiteral("Refused %1: it %2").arg(Path, Refusal));
    }
    void* Map = ::mmap(nullptr, InterCommSize, ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE,
                       MAP_SHARED, Fd, 0);
    if (Map == MAP_FAILED) {
        const QString Error = SystemError(QStringLiteral("Cannot map"), Path);
        ::close(Fd);
        throw Exception(Error);
    }
    // The descriptor stays open after mapping because Lock and Unlock work on it.
    FFileMappingHandle = Fd;
    FFileMappingPointer = Map;
    FUniqueName = UniqueName;
    FPath = Path;
    FReadOnly = ReadOnly;
}

// May be called repeatedly, as the members return to their unmapped values. Closing the descriptor
// also gives up a lock still held through it; the file itself stays in the folder.
void TInterComm::Destroy()
{
    if (FFileMappingPointer)
        ::munmap(FFileMappingPointer, InterCommSize);
    if (FFileMappingHandle >= 0)
        ::close(FFileMappingHandle);
    FFileMappingPointer = nullptr;
    FFileMappingHandle = -1;
}

// Waits until the lock is granted: shared for a read-only mapping, so readers do not hold each
// other up, and exclusive for a writable one. The lock is advisory and binds only those who also
// take it. It does not nest: one Unlock releases it however often Lock was called.
void TInterComm::Lock()
{
    Assert(Active(), "DeskBandFeed", QStringLiteral("lock of a region not mapped"));
    // A signal can interrupt the wait, which is then simply started again.
    while (::flock(FFileMappingHandle, FReadOnly ? LOCK_SH : LOCK_EX) != 0) {
        if (errno != EINTR)
            throw Exception(SystemError(QStringLiteral("Cannot lock"), FPath));
    }
}

void TInterComm::Unlock()
{
    if (FFileMappingHandle >= 0)
        ::flock(FFileMappingHandle, LOCK_UN);
}

// TGraphFeed

void TGraphFeed::WritePoint(std::uint64_t DataIn, std::uint64_t DataOut)
{
    // Time stamp and both counts change under one lock, so a reader that locks cannot pair a new
    // stamp with old counts.
    TInterCommLock Locked(*this);
    std::uint8_t* R = Region();
    Put(R, FeedTimeStampOffset, DeskBandTickCount());
    Put(R, FeedDataInOffset, DataIn);
    Put(R, FeedDataOutOffset, DataOut);
}

void TGraphFeed::WriteHintInfo(const QString& HintInfo)
{
    // Encoded before locking, so the lock is held just for the copy.
    const auto Bytes = EncodeHintInfo(HintInfo);
    TInterCommLock Locked(*this);
    std::memcpy(Region() + FeedHintOffset, Bytes.data(), Bytes.size());
}

TFeedPoint TGraphFeed::ReadPoint()
{
    TInterCommLock Locked(*this);
    // The dereference relies on InterCommSize being no less than FeedSize, the one case in which
    // decoding gives no point.
    return *DecodeFeedPoint(Region(), InterCommSize);
}

QString TGraphFeed::ReadHintInfo()
{
    std::array<std::uint8_t, FeedHintBytes> Bytes{};
    {
        // The inner scope ends the lock once the bytes are copied; decoding works on the private
        // copy.
        TInterCommLock Locked(*this);
        std::memcpy(Bytes.data(), Region() + FeedHintOffset, Bytes.size());
    }
    return DecodeHintInfo(Bytes.data());
}

// TGraphComm

void TGraphComm::SetGraphPrefs(const TGraphPrefs& Prefs)
{
    const TGraphPrefsBytes Bytes = EncodeGraphPrefs(Prefs);
    // The command is set before the preferences are in place, so the caller's lock must cover both
    // writes or a reader could act on half-written bytes.
    Region()[0] = dbcNewPrefs;
    std::memcpy(Region() + CommPrefsOffset, Bytes.data(), Bytes.size());
}

void TGraphComm::Reset()
{
    // There is a single command byte, so this replaces a preferences command not yet read; the
    // preference bytes themselves stay.
    Region()[0] = dbcReset;
}

std::uint8_t TGraphComm::GetCommand() const
{
    return Region()[0];
}

std::optional<TGraphPrefs> TGraphComm::GetGraphPrefs() const
{
    // Decodes whatever bytes are there without looking at the command, so the caller checks
    // GetCommand first and must expect an empty result.
    return DecodeGraphPrefs(Region() + CommPrefsOffset);
}

void TGraphComm::Clear()
{
    // Writing through a mapping made with PROT_READ alone would end the process with SIGSEGV, so a
    // reader cannot acknowledge a command this way.
    Assert(!ReadOnly(), "DeskBandFeed", QStringLiteral("clear of a region mapped read-only"));
    Region()[0] = dbcNone;
}
