#include "platform/HelperService.h"

#include "core/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

const char* const HelperServiceName = "tallbex-helper.service";
const char* const HelperGroupName = "tallbex";

namespace {

// How much of a tool's message goes into ours.
constexpr qsizetype ToolMessageLimit = 600;
// systemctl waits for the start job; anything longer is a hang.
constexpr int ToolTimeoutMs = 120000;

QString Group()
{
    return QString::fromLatin1(HelperGroupName);
}

QString Service()
{
    return QString::fromLatin1(HelperServiceName);
}

// Action: what needs them, as in "installing the capture helper".
void RequireRootAndSystemd(const QString& Action, const THelperServicePlaces& Places)
{
    if (::geteuid() != 0)
        throw Exception(QStringLiteral("%1 needs root: run it with sudo").arg(Action));
    if (!QFileInfo(Places.SystemdRunDir).isDir())
        throw Exception(QStringLiteral("systemd is not running on this machine; start "
                                       "tallbex-helper by hand as root"));
}

QString FindTool(const QString& Name, const THelperServicePlaces& Places)
{
    const QString Found = QStandardPaths::findExecutable(Name, Places.ToolDirs);
    if (Found.isEmpty())
        throw Exception(QStringLiteral("%1 was not found in %2")
                            .arg(Name, Places.ToolDirs.join(QStringLiteral(", "))));
    return Found;
}

// Runs a tool with an argument list and waits for it; a failure raises
// Exception with the command and the tool's own message, cut short.
void RunTool(const QString& Program, const QStringList& Arguments)
{
    const QString Command =
        (QStringList{QFileInfo(Program).fileName()} + Arguments).join(QLatin1Char(' '));
    QProcess Process;
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.start(Program, Arguments);
    if (!Process.waitForStarted())
        throw Exception(
            QStringLiteral("%1 could not be started: %2").arg(Command, Process.errorString()));
    if (!Process.waitForFinished(ToolTimeoutMs)) {
        Process.kill();
        Process.waitForFinished();
        throw Exception(
            QStringLiteral("%1 did not finish within %2 s").arg(Command).arg(ToolTimeoutMs / 1000));
    }
    if (Process.exitStatus() == QProcess::NormalExit && Process.exitCode() == 0)
        return;
    QString Said = QString::fromLocal8Bit(Process.readAllStandardError()).trimmed();
    if (Said.isEmpty())
        Said = QString::fromLocal8Bit(Process.readAllStandardOutput()).trimmed();
    if (Said.size() > ToolMessageLimit)
        Said = Said.left(ToolMessageLimit) + QChar(0x2026);
    const QString How = Process.exitStatus() == QProcess::NormalExit
                            ? QStringLiteral("exit code %1").arg(Process.exitCode())
                            : QStringLiteral("it crashed");
    throw Exception(Said.isEmpty() ? QStringLiteral("%1 failed (%2)").arg(Command, How)
                                   : QStringLiteral("%1 failed (%2): %3").arg(Command, How, Said));
}

std::vector<char> EntryBuffer()
{
    const long Size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    return std::vector<char>(Size > 0 ? static_cast<size_t>(Size) * 4 : 65536);
}

struct TGroupEntry
{
    gid_t Id = 0;
    QStringList Members; // as the group lists them; not those whose primary group it is
};

std::optional<TGroupEntry> FindGroup()
{
    std::vector<char> Buffer = EntryBuffer();
    group Entry{};
    group* Found = nullptr;
    int Result = 0;
    // A large group may need more room than sysconf says.
    while ((Result = ::getgrnam_r(HelperGroupName, &Entry, Buffer.data(), Buffer.size(), &Found)) ==
               ERANGE &&
           Buffer.size() < (size_t{1} << 24))
        Buffer.resize(Buffer.size() * 2);
    if (Result != 0 || !Found)
        return std::nullopt;
    TGroupEntry Group{Found->gr_gid, {}};
    for (char** Member = Found->gr_mem; Member && *Member; ++Member)
        Group.Members << QString::fromLocal8Bit(*Member);
    return Group;
}

struct TUserEntry
{
    QString Name;
    uid_t Id = 0;
    gid_t PrimaryGroup = 0;
};

std::optional<TUserEntry> FindUser(const QByteArray* Name, uid_t Id)
{
    std::vector<char> Buffer = EntryBuffer();
    passwd Entry{};
    passwd* Found = nullptr;
    const int Result =
        Name ? ::getpwnam_r(Name->constData(), &Entry, Buffer.data(), Buffer.size(), &Found)
             : ::getpwuid_r(Id, &Entry, Buffer.data(), Buffer.size(), &Found);
    if (Result != 0 || !Found)
        return std::nullopt;
    return TUserEntry{QString::fromLocal8Bit(Found->pw_name), Found->pw_uid, Found->pw_gid};
}

// The user who asked for this through sudo or pkexec, when it is a known
// user other than root.
std::optional<TUserEntry> InvokingUser()
{
    std::optional<TUserEntry> User;
    const QByteArray SudoUser = qgetenv("SUDO_USER");
    const QByteArray PkexecUid = qgetenv("PKEXEC_UID");
    bool Number = false;
    const uint Uid = PkexecUid.toUInt(&Number);
    if (!SudoUser.isEmpty()) {
        if (SudoUser.size() <= 256)
            User = FindUser(&SudoUser, 0);
    } else if (Number) {
        User = FindUser(nullptr, Uid);
    }
    // A name that looks like an option is no argument for a tool.
    if (User && (User->Id == 0 || User->Name.startsWith(QLatin1Char('-'))))
        User.reset();
    return User;
}

// The unit runs the helper as root at every start of the machine: a program
// that another user could replace would hand them root. The file and every
// folder above it must be root's and writable by no one else; a sticky folder
// (/tmp) keeps others from replacing what root put there.
void RequireRootOnlyWritable(const QString& HelperPath)
{
    QString Path = HelperPath;
    for (;;) {
        struct stat Status
        {
        };
        if (::lstat(QFile::encodeName(Path).constData(), &Status) != 0)
            throw Exception(QStringLiteral("Cannot read the state of %1").arg(Path));
        const bool Folder = S_ISDIR(Status.st_mode);
        const bool OthersWrite = (Status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (S_ISLNK(Status.st_mode) || Status.st_uid != 0 ||
            (OthersWrite && !(Folder && (Status.st_mode & S_ISVTX))))
            throw Exception(
                QStringLiteral("the helper program %1 could be replaced by a user other than root "
                               "(%2 is not root's alone); install Tallbex where only root may "
                               "write, for example with cmake --install")
                    .arg(HelperPath, Path));
        if (Path == QLatin1String("/"))
            return;
        Path = QFileInfo(Path).path();
    }
}

} // namespace

QString HelperUnitText(const QString& HelperPath)
{
    // systemd takes the path in double quotes with C escapes and refuses
    // quotes, backslashes and controls in it; "%" starts a specifier.
    if (!QFileInfo(HelperPath).isAbsolute())
        throw Exception(QStringLiteral("The helper's path is not absolute: %1").arg(HelperPath));
    for (const QChar C : HelperPath)
        if (C < QLatin1Char(' ') || C == QChar(0x7F) || C == QLatin1Char('"') ||
            C == QLatin1Char('\'') || C == QLatin1Char('\\'))
            throw Exception(
                QStringLiteral("systemd cannot start a program whose path holds a quote, a "
                               "backslash or a control character: %1")
                    .arg(HelperPath));
    QString Exec = HelperPath;
    Exec.replace(QLatin1Char('%'), QStringLiteral("%%"));
    QFile Template(QStringLiteral(":/systemd/tallbex-helper.service.in"));
    if (!Template.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("The helper's unit template is missing from the program"));
    return QString::fromUtf8(Template.readAll())
        .replace(QStringLiteral("@HELPER@"), QLatin1Char('"') + Exec + QLatin1Char('"'));
}

QString InstallHelperService(const QString& HelperPath, const THelperServicePlaces& Places)
{
    RequireRootAndSystemd(QStringLiteral("installing the capture helper"), Places);
    const QFileInfo Helper(HelperPath);
    if (!Helper.isFile() || !Helper.isExecutable())
        throw Exception(
            QStringLiteral("the helper program %1 is missing; it belongs beside tallbex")
                .arg(HelperPath));
    // The unit names the program that was checked, links resolved.
    const QString Program = Helper.canonicalFilePath();
    RequireRootOnlyWritable(Program);
    // Everything that can be found wrong is found before anything is changed.
    const QString Text = HelperUnitText(Program);
    const QString Systemctl = FindTool(QStringLiteral("systemctl"), Places);
    const QString Groupadd = FindTool(QStringLiteral("groupadd"), Places);
    const QString Gpasswd = FindTool(QStringLiteral("gpasswd"), Places);

    QStringList Done;
    std::optional<TGroupEntry> Found = FindGroup();
    if (!Found) {
        RunTool(Groupadd, {QStringLiteral("--system"), Group()});
        Done << QStringLiteral("Created the system group %1.").arg(Group());
        Found = FindGroup();
    }
    const std::optional<TUserEntry> User = InvokingUser();
    if (!User) {
        Done << QStringLiteral("No user was added to the group %1: add those who may change the "
                               "capture settings with gpasswd -a NAME %1.")
                    .arg(Group());
    } else if (Found && (Found->Members.contains(User->Name) || User->PrimaryGroup == Found->Id)) {
        Done << QStringLiteral("%1 already belongs to the group %2.").arg(User->Name, Group());
    } else {
        RunTool(Gpasswd, {QStringLiteral("-a"), User->Name, Group()});
        Done << QStringLiteral("Added %1 to the group %2, whose members may change the capture "
                               "settings; %1 must log in again for it to take effect.")
                    .arg(User->Name, Group());
    }

    const QString UnitFile = Places.UnitDir + QLatin1Char('/') + Service();
    QFile Old(UnitFile);
    const bool Existed = Old.exists();
    const bool Same = Existed && Old.open(QIODevice::ReadOnly) && Old.readAll() == Text.toUtf8();
    Old.close();
    if (!Same) {
        if (!QDir().mkpath(Places.UnitDir))
            throw Exception(QStringLiteral("Cannot create the folder %1").arg(Places.UnitDir));
        QSaveFile File(UnitFile);
        if (!File.open(QIODevice::WriteOnly) ||
            !File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ReadGroup | QFileDevice::ReadOther) ||
            File.write(Text.toUtf8()) < 0 || !File.commit())
            throw Exception(
                QStringLiteral("Cannot write %1: %2").arg(UnitFile, File.errorString()));
        Done << (Existed ? QStringLiteral("Updated %1.") : QStringLiteral("Wrote %1."))
                    .arg(UnitFile);
        RunTool(Systemctl, {QStringLiteral("daemon-reload")});
        // A helper that runs from the old unit is started again from the new
        // one; a stopped one is left to the start below.
        if (Existed)
            RunTool(Systemctl, {QStringLiteral("try-restart"), Service()});
    }
    RunTool(Systemctl, {QStringLiteral("enable"), QStringLiteral("--now"), Service()});
    Done << QStringLiteral("Enabled and started %1; it starts with the system from now on "
                           "(journalctl -u %1 shows its messages).")
                .arg(Service());
    return Done.join(QLatin1Char('\n'));
}

QString UninstallHelperService(const THelperServicePlaces& Places)
{
    RequireRootAndSystemd(QStringLiteral("removing the capture helper"), Places);
    const QString UnitFile = Places.UnitDir + QLatin1Char('/') + Service();
    if (!QFileInfo::exists(UnitFile))
        return QStringLiteral("%1 is not installed (there is no %2); nothing was changed.")
            .arg(Service(), UnitFile);
    const QString Systemctl = FindTool(QStringLiteral("systemctl"), Places);
    RunTool(Systemctl, {QStringLiteral("disable"), QStringLiteral("--now"), Service()});
    QFile File(UnitFile);
    if (!File.remove())
        throw Exception(QStringLiteral("Cannot remove %1: %2").arg(UnitFile, File.errorString()));
    RunTool(Systemctl, {QStringLiteral("daemon-reload")});
    return QStringList{
        QStringLiteral("Stopped and disabled %1.").arg(Service()),
        QStringLiteral("Removed %1.").arg(UnitFile),
        QStringLiteral("The group %1 is kept (remove it with groupdel %1).").arg(Group())}
        .join(QLatin1Char('\n'));
}
