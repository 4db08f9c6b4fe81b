#pragma once

#include "core/IPUtil.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

// A peer computer whose usage is pulled in by the LAN synchronisation.
struct TSyncHost
{
    TIPAddr Addr;
    QString Name; // shown name; the dotted address when loaded from the settings
    friend bool operator==(const TSyncHost& A, const TSyncHost& B)
    {
        return A.Addr == B.Addr && A.Name == B.Name;
    }
};

// A network met before, recognised by its gateway's hardware address.
struct TGatewayEntry
{
    bool Enabled = true; // usage is recorded there when NetworkPolicy is 1
    QString Name;
    QString MAC;
    QDate LastUse;
    friend bool operator==(const TGatewayEntry&, const TGatewayEntry&) = default;
};

// One scheduled report.
struct TAutoReportItem
{
    QUuid ID;
    int Period = 0;
    int Output = 0;
    int Format = 0;
    QString Target;
    QDate LastRun; // day 0 (1899-12-30) means never
    friend bool operator==(const TAutoReportItem&, const TAutoReportItem&) = default;
};

// The notification actions, bits of TOptionValues::NotifyActions.
enum TNotifyAction : int
{
    naMsgAndSound = 0,
    naExecProg = 1,
    naDropDialup = 2,
    naShutdown = 3,
    naShowGraph = 4,
    naSendMail = 5,
};

// The program-wide values of the settings, under their key names (a key name
// that several sections share carries its section as a prefix: PingTimeOut,
// GraphLeft). They hold the documented defaults from the start of the program;
// the settings store loads them once at start-up and writes them back when
// they change. Secrets are held here in plain text; only the table holds them
// protected.
struct TOptionValues
{
    // Columns: list-view column widths under "%s.%s.Column-%d"
    QMap<QString, int> ColumnLayouts;

    // ConnMon
    QStringList ConnMonHosts;
    int ConnMonTimeOut = 60; // seconds
    int ConnMonRetries = 2;
    bool ConnMonEnabled = false;

    // IgnoreRange, IgnoreRangeV6
    TIPAddrPairListEx IgnoreRanges;

    // Netstat
    bool NetStatResolveHost = false;
    bool NetStatOnlyEstablished = false;
    bool NetStatAutoRefresh = false;

    // Main
    QString UserPass; // as stored: a hash, or a legacy plain password until the next save
    bool DialRasEntry = false;
    QString DialRasName;
    bool RedialIfHangs = false;
    QStringList DialLaunchApps;
    int DialUpAutoConnectDelay = 0;
    TIPAddr RasCheckPingAddress; // 0.0.0.0: the connection's server address
    int RasCheckPingTimeout = 5;
    QString UserLanguage; // empty: no language ever chosen (first start)
    bool IgnoreLAN = false;
    QString InterfaceGuid = QStringLiteral("{4FC25329-DAFD-49A9-9B80-8F203252ADE0}");
    bool DisplayOnStartup = false;
    bool EnableGridLines = true;
    int TrayIconMode = 0;
    int TrayIconHoverMode = 0;
    int TrayIconDoubleClickMode = 0;
    bool ShowDialupSpeedInTooltip = true;
    int Unit = 0; // TMeasurementUnit
    bool EnableGradient = true;
    int GradientColor = 16777215;
    int VolumeUnit = 0;
    int VolumeMult = 0;
    int RateUnit = 0;           // TRateFormat
    bool SyncInstances = false; // add other computers' usage (peer_usage) to the totals
    TIPAddr SyncBroadcastAddress{0xFFFFFFFFu};
    bool AutoStartSpeedMeter = false;
    bool UsageHotkeyOpensQuota = false;
    int SNMPVersion = 0;
    QString RouterCommunity = QStringLiteral("public");
    QString RouterConnString = QStringLiteral("username:noAuthNoPriv");
    bool UseThousandSeparator = true;
    int RouterPollInterval = 1000; // milliseconds
    int MaxMeanSamples = 5;
    bool HideNotificationAreaIcon = false;
    bool SwapInOut = false; // exchange received and sent counts when shown
    bool HideGraphOnFullScreen = false;
    bool KeepTrackOfConnections = true;
    bool ShowUnitOnGraph = true;
    int GraphLineWidth = 1;
    bool PhysicalAdaptersOnly = true;
    bool RouterSNMP = true;
    TIPAddr RouterAddr;
    QString RouterIntf;
    QString PNPUDN;
    int NetworkPolicy = 0;

    // Quota
    int QuotaType = 0;
    int QuotaHours = 0;
    int QuotaTraffic = 0;
    int QuotaUnit = 0;
    int OnPeakAllowance = 0;
    int OffPeakAllowance = 0;
    QDateTime QuotaNextNotify;
    int SlidingWindowHours = 24; // window of the last-X-hours period
    int QuotaReminderType = 0;
    bool EnableQuotaOveruseMessage = false;
    int QuotaOverusePercentage = 80;
    bool NotifySendEmail = false;
    bool NotifyBlockInet = false;
    QString EmailServer;
    QString EmailRecipient;
    QString EmailUserName;
    QString EmailPassword;
    int EmailConnection = 0; // TSMTPConnection
    // Certificates (PEM) of the authorities trusted for the mail server;
    // empty means the system's store.
    QString EmailCAFile;

    // Usage
    bool LoggedUserUsageOnly = false; // totals of the logged-on user only
    int GeneralLeftPaneMode = 0;
    int GeneralRightPaneMode = 5;
    int NumberOfDecimals = 0;     // 0 automatic, N > 0 always N decimals
    double UsageAdjustment = 1.0; // factor applied to measured volumes when shown
    bool DescendingOrderInReports = true;
    int StackedChart = -1; // one bit per report page
    bool EnableChart = true;
    int HoursShown = 0;    // THoursShown
    int WeekStartsOn = 1;  // 1 Monday .. 7 Sunday; the locale's first day by default
    int MonthStartsOn = 1; // day of the month a monthly period begins, 1 .. 31
    bool ShowTotalOnTop = false;
    int HourlyReportOutputLimit = 0;

    // SyncWith
    QList<TSyncHost> SyncHosts;

    // Advanced
    int PeakHourFrom = 9; // first on-peak hour that seeds a new tariff table
    int PeakHourTo = 23;  // last on-peak hour of that seed (may wrap past midnight)
    int OnPeakColor = 7265530;
    int OffPeakColor = 6610070;
    int IgnoreColor = 14464180;
    int TZOffSetMins = 0; // minutes added to the clock wherever usage is booked

    // Notifications
    bool EnableNotifications = false;
    int NotifyCondition = 0;
    int NotifyConditionAmount = 1;
    int NotifyConditionAmountUnit = 1;
    int NotifyTimeMin = 1;
    int NotifyTimeUnit = 1;
    int NotifyHours = 0;
    unsigned NotifyActions = 0; // bit per TNotifyAction
    QString NotifySound;
    QString ExecProg;
    int ShutdownType = 0;

    // Graph
    int GraphInfoMode = 0;
    bool GraphSummaryEnabled = false;
    bool MonochromeGraphLabels = false;
    bool FadeClickThroughGraph = true;
    bool FramelessWindowGraph = false;
    bool OverlayDeskBandNumbers = true;
    bool FramelessTrayGraph = false;
    int LineType = 0;
    int LineStep = 3;
    int ClickThruShortCut = 0;
    int GraphShortCut = 0;
    int UsageShortCut = 0;
    bool EnableClickThrough = false;
    int MinuteTicksPeriod = 60;
    bool EnableMinuteTicks = false;
    bool EnableGridAndAxes = true;
    bool LogScale = false;
    bool StayOnTop = true;
    bool ShowInTray = false;
    bool Sticky = true;
    bool EnableCaption = true;
    int FontSize = 8;
    int GraphWidth = 290;
    int GraphHeight = 114;
    int GraphLeft = 960 - 145; // centred on a 1920 x 1080 screen until loaded
    int GraphTop = 540 - 57;
    bool FixedScale = false;
    int FixedScaleValue = 0;
    int FixedScaleUnit = 0;
    bool EnableSmooth = true;
    bool AnimatedBars = false;
    int GraphIconType = 1;
    bool EnableBackImage = false;
    QString BackImageFile;
    bool LeftToRight = false;
    int ColorBack = 14474460;
    int ColorDataIn = 3107669;
    int ColorDataOut = 139;
    int ColorDataBoth = 36095;
    int ColorDataText = 0;
    int ColorDataFrame = 12632256;
    int TransparentValue = 50;
    bool EnableTransparent = false;

    // TraceRoute
    QString TraceRouteHostName;
    bool TraceRouteEnableResolving = true;
    int TraceRouteTimeOut = 1000; // milliseconds

    // Ping
    QString PingHostName;
    int PingEchoPackets = 3;
    int PingTimeOut = 1000; // milliseconds

    // Totals
    int CustomDateFrom = 0; // day numbers
    int CustomDateTo = 0;
    QString ReportSaveFolder;
    int ReportSaveFormat = 0;

    // GWCache
    QList<TGatewayEntry> GWCache;

    // AutoUpdate
    bool QueryForAutoCheck = true;
    bool AutoCheckEnabled = false;
    int LastAutoCheckDate = 0; // day number
    QString VersionFileURL; // version-file endpoint; empty: no check
    QString InfoPageURL;    // product page of the download button; empty: no button

    // AutoReports
    QList<TAutoReportItem> AutoReports;

    TOptionValues();
};

// The locale's first day of the week, 1 Monday .. 7 Sunday; 0 when the locale
// cannot say.
int GetLocaleFirstDayOfWeek();

extern TOptionValues OptionValues;
