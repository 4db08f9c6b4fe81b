#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The desk-band feed: the resident program writes the live traffic and the
// graph's preferences into two small files in the user's runtime folder, and
// tallbex-band (or anything that reads the layout below) draws or prints them.
// Each file is 4096 bytes, mapped shared; an flock on it stands in for the
// named mutex of the design. Numbers are little-endian.
//
// Feed ("TallbexGraphFeed"):
//   0   4  TimeStamp: milliseconds of the monotonic clock, cut to 32 bits,
//          when the last point was written
//   4   4  zero
//   8   8  DataIn: bytes received in the last second (0 while none is measured)
//   16  8  DataOut: bytes sent in the last second
//   24 512 the tooltip: UTF-16LE, at most 255 characters, zero-terminated, the
//          rest zero
// Commands ("TallbexGraphComm"):
//   0   1  command: 1 new preferences, 2 clear the graph; a new file holds 0
//   1  72  TGraphPrefs, unaligned (offsets in EncodeGraphPrefs)
// The reader clears the command byte once it has acted on it.

inline constexpr std::size_t InterCommSize = 4096;
inline constexpr std::size_t FeedTimeStampOffset = 0;
inline constexpr std::size_t FeedDataInOffset = 8;
inline constexpr std::size_t FeedDataOutOffset = 16;
inline constexpr std::size_t FeedHintOffset = 24;
inline constexpr std::size_t FeedHintBytes = 512;
inline constexpr int FeedHintMaxChars = 255;
inline constexpr std::size_t FeedSize = FeedHintOffset + FeedHintBytes; // 536
inline constexpr std::size_t CommPrefsOffset = 1;
inline constexpr std::size_t GraphPrefsSize = 72;

inline const QString GraphFeedName = QStringLiteral("TallbexGraphFeed");
inline const QString GraphCommName = QStringLiteral("TallbexGraphComm");

enum TDeskBandCommand : std::uint8_t
{
    dbcNone = 0,
    dbcNewPrefs = 1,
    dbcReset = 2,
};

// What the band draws with. Colours are colour references (0x00BBGGRR).
struct TGraphPrefs
{
    std::uint32_t BackColor = 0;
    std::uint32_t ColorIn = 0;
    std::uint32_t ColorOut = 0;
    std::uint32_t ColorBoth = 0;
    std::uint32_t FrameColor = 0;
    std::uint32_t TextColor = 0;
    std::uint32_t TickColor = 0;
    std::uint32_t GradColor = 0;
    std::uint8_t MeasureUnit = 0; // TMeasurementUnit
    bool EnableGradient = false;
    bool SmoothGraph = false;
    bool LeftToRight = false;
    bool FixedYAxis = false;
    std::int32_t FixedYAxisValue = 0; // bytes per second
    std::uint8_t LineType = 0;        // TLineType
    std::int32_t LineStep = 0;
    bool OverlayDeskBandNumbers = false;
    std::uint8_t RateFormat = 0; // TRateFormat
    std::int32_t MaxMeanSamples = 0;
    std::int32_t GraphFontSize = 0;
    std::int32_t GraphLineWidth = 0;
    bool Monochrome = false;
    bool Logarithmic = false;

    bool operator==(const TGraphPrefs&) const = default;
};

using TGraphPrefsBytes = std::array<std::uint8_t, GraphPrefsSize>;

// The 72 bytes of Prefs; padding is zero.
TGraphPrefsBytes EncodeGraphPrefs(const TGraphPrefs& Prefs);
// Prefs from bytes another process wrote: nullopt when a Boolean is not 0 or
// 1, an enumeration or a size is out of its range.
std::optional<TGraphPrefs> DecodeGraphPrefs(const std::uint8_t* Bytes);
// The preferences as the settings now hold them (sections Graph and Main).
TGraphPrefs GraphPrefsFromOptions();
// The other way, in the band's process: its settings become Prefs, so that
// the graph window's own code sets the graph up (the fixed scale in bytes).
void ApplyGraphPrefsToOptions(const TGraphPrefs& Prefs);

// The tooltip's 512 bytes for Hint: at most 255 characters, never the first
// half of a surrogate pair alone, then zeros.
std::array<std::uint8_t, FeedHintBytes> EncodeHintInfo(const QString& Hint);
// The text of 512 bytes another process wrote: up to the first zero, at most
// 255 characters, an unpaired surrogate replaced.
QString DecodeHintInfo(const std::uint8_t* Bytes);

// The monotonic clock in milliseconds, cut to 32 bits (it wraps after 49 days;
// compare stamps by their difference).
std::uint32_t DeskBandTickCount();

// One mapped file. Create opens or makes it in the runtime folder, refusing a
// link, anything but a regular file of this user that only this user may read,
// and a file of less than 4096 bytes when opening an existing one.
class TInterComm
{
public:
    TInterComm() = default;
    virtual ~TInterComm();
    TInterComm(const TInterComm&) = delete;
    TInterComm& operator=(const TInterComm&) = delete;

    // OpenExisting: the file must exist (the reader); otherwise it is made or
    // attached to. ReadOnly maps it for reading only. Folder defaults to
    // TSingleInstance::RuntimeFolder(), prepared and checked. Raises Exception.
    void Create(const QString& UniqueName, bool OpenExisting, bool ReadOnly,
                const QString& Folder = QString());
    void Destroy();
    bool Active() const { return FFileMappingPointer != nullptr; }
    const QString& Path() const { return FPath; }

    // The region's flock: exclusive when mapped for writing, else shared.
    void Lock();
    void Unlock();

protected:
    std::uint8_t* Region() const { return static_cast<std::uint8_t*>(FFileMappingPointer); }
    bool ReadOnly() const { return FReadOnly; }

private:
    int FFileMappingHandle = -1;            // the open file; its flock is the mutex
    void* FFileMappingPointer = nullptr;    // the mapped 4096 bytes
    QString FUniqueName;
    QString FPath;
    bool FReadOnly = false;
};

// Holds a TInterComm's lock for a scope.
class TInterCommLock final
{
public:
    explicit TInterCommLock(TInterComm& Comm) : FComm(Comm) { FComm.Lock(); }
    ~TInterCommLock() { FComm.Unlock(); }
    TInterCommLock(const TInterCommLock&) = delete;
    TInterCommLock& operator=(const TInterCommLock&) = delete;

private:
    TInterComm& FComm;
};

struct TFeedPoint
{
    std::uint64_t DataIn = 0;
    std::uint64_t DataOut = 0;
    std::uint32_t TimeStamp = 0;
};

class TGraphFeed final : public TInterComm
{
public:
    // Writer: each takes the lock itself.
    void WritePoint(std::uint64_t DataIn, std::uint64_t DataOut);
    void WriteHintInfo(const QString& HintInfo);
    // Reader.
    TFeedPoint ReadPoint();
    QString ReadHintInfo();
};

class TGraphComm final : public TInterComm
{
public:
    // Writer: the caller holds the lock.
    void SetGraphPrefs(const TGraphPrefs& Prefs);
    void Reset();
    // Reader: the caller holds the lock.
    std::uint8_t GetCommand() const;
    std::optional<TGraphPrefs> GetGraphPrefs() const;
    // The command acted on: back to 0 (needs a writable mapping).
    void Clear();
};

// A point from a feed region of Size bytes another process wrote; nullopt
// when it is too short.
std::optional<TFeedPoint> DecodeFeedPoint(const std::uint8_t* Region, std::size_t Size);
