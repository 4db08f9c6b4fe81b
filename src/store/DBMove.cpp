/*
 * Copies a SQLite database to another folder and then points an INI file at the new place.
 * CheckTarget decides first, without lasting changes, whether the move can work; MoveDatabase
 * calls it, holds the writer role, copies, verifies, renames and only at the end calls
 * WriteLocation. Failures are thrown as Exception, and the handlers in MoveDatabase delete the
 * copy under the name it has at that moment: the suffixed one up to the rename, the final one
 * after it.
 */
#include "store/DBMove.h"

#include "core/Exceptions.h"
#include "platform/Paths.h"
#include "store/MultiUserSync.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>
#include <QTextStream>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace DBMove {

namespace {

// Pages per backup step: small enough for the step callback to be frequent,
// large enough for the copy not to crawl.
constexpr int PagesPerStep = 256;

struct TCloser
{
    void operator()(sqlite3* DB) const { sqlite3_close_v2(DB); }
};
using TConnection = std::unique_ptr<sqlite3, TCloser>;

// SQLite usually hands back a connection even when opening fails, and it must be closed all the
// same. Raw therefore goes into the owning TConnection before Rc is looked at, so the throw closes
// it; the message is read while it is still open. Only without memory for a handle is Raw null,
// and the text then comes from the code alone.
TConnection Open(const QString& File, int Flags)
{
    sqlite3* Raw = nullptr;
    const int Rc = sqlite3_open_v2(QFile::encodeName(File).constData(), &Raw, Flags, nullptr);
    TConnection DB(Raw);
    if (Rc != SQLITE_OK)
        throw Exception(
            QStringLiteral("Cannot open %1: %2")
                .arg(File, QString::fromUtf8(Raw ? sqlite3_errmsg(Raw) : sqlite3_errstr(Rc))));
    sqlite3_busy_timeout(DB.get(), 5000);
    return DB;
}

QString Error(sqlite3* DB)
{
    return QString::fromUtf8(sqlite3_errmsg(DB));
}

// The first column of every row of SQL (no values to bind).
QStringList Column(sqlite3* DB, const char* SQL)
{
    sqlite3_stmt* Raw = nullptr;
    if (sqlite3_prepare_v2(DB, SQL, -1, &Raw, nullptr) != SQLITE_OK)
        throw Exception(Error(DB));
    // Owns the statement from here on, so that the throw for a failed step finalizes it too; an
    // unfinalized statement would keep the connection from closing fully.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> Statement(Raw, sqlite3_finalize);
    QStringList Values;
    int Rc;
    while ((Rc = sqlite3_step(Raw)) == SQLITE_ROW)
        Values.append(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(Raw, 0))));
    if (Rc != SQLITE_DONE)
        throw Exception(Error(DB));
    return Values;
}

// "table=rows" for every table, in name order. Table names cannot be bound:
// they are quoted as identifiers.
QStringList RowCounts(sqlite3* DB)
{
    // Both databases list their tables in the same order, so MoveDatabase can compare two whole
    // lists: a missing table or a differing count, such as "usage=120" against "usage=119", makes
    // them unequal.
    QStringList Counts;
    for (const QString& Table :
         Column(DB, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        QString Quoted = Table;
        Quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        const QByteArray SQL =
            (QStringLiteral("SELECT count(*) FROM \"") + Quoted + QLatin1Char('"')).toUtf8();
        Counts.append(Table + QLatin1Char('=') + Column(DB, SQL.constData()).value(0));
    }
    return Counts;
}

void RemoveCopy(const QString& File)
{
    for (const char* Tail : {"", "-journal", "-wal", "-shm"})
        QFile::remove(File + QLatin1String(Tail));
}

QString Canonical(const QString& Folder)
{
    const QString Clean = QDir::cleanPath(QDir::current().absoluteFilePath(Folder));
    // Resolves symbolic links, but gives an empty string for a path that does not exist, hence the
    // fallback to the cleaned path.
    const QString Real = QFileInfo(Clean).canonicalFilePath();
    return Real.isEmpty() ? Clean : Real;
}

} // namespace

bool SameFolder(const QString& A, const QString& B)
{
    return Canonical(A) == Canonical(B);
}

void WriteLocation(const QString& IniFile, const QString& Folder)
{
    QStringList Lines;
    if (QFile Old(IniFile); Old.exists()) {
        if (!Old.open(QIODevice::ReadOnly | QIODevice::Text))
            throw Exception(QStringLiteral("Cannot read %1: %2").arg(IniFile, Old.errorString()));
        QTextStream In(&Old);
        while (!In.atEnd())
            Lines.append(In.readLine());
    }
    // Within [DB] the Location line is replaced; a missing one or a missing
    // section is added.
    const QString Entry = QStringLiteral("Location=") + Folder;
    // Index at which a new Location line would go in; unset while no [DB] header was met. For the
    // lines "[DB]", "Timeout=5", "", "[Other]" it becomes 1 at the header and 2 at the setting;
    // the blank line does not move it, so the entry lands right after the last setting of the
    // section.
    std::optional<qsizetype> SectionEnd;
    bool InDB = false, Done = false;
    for (qsizetype I = 0; I < Lines.size() && !Done; ++I) {
        const QString Line = Lines[I].trimmed();
        if (Line.startsWith(QLatin1Char('[')) && Line.endsWith(QLatin1Char(']'))) {
            // Only the first [DB] section is searched; the header after it ends the search.
            if (InDB)
                break;
            InDB = Line.mid(1, Line.size() - 2)
                       .trimmed()
                       .compare(QLatin1String("DB"), Qt::CaseInsensitive) == 0;
            if (InDB)
                SectionEnd = I + 1;
            continue;
        }
        if (!InDB)
            continue;
        if (!Line.isEmpty() && !Line.startsWith(QLatin1Char(';')) &&
            !Line.startsWith(QLatin1Char('#')))
            SectionEnd = I + 1;
        const qsizetype Equals = Line.indexOf(QLatin1Char('='));
        if (Equals > 0 && Line.left(Equals).trimmed().compare(QLatin1String("Location"),
                                                              Qt::CaseInsensitive) == 0) {
            Lines[I] = Entry;
            Done = true;
        }
    }
    if (!Done) {
        if (SectionEnd)
            Lines.insert(*SectionEnd, Entry);
        else
            Lines << QStringLiteral("[DB]") << Entry;
    }

    MakePrivateDirs(QFileInfo(IniFile).absolutePath());
    QSaveFile New(IniFile);
    if (!New.open(QIODevice::WriteOnly | QIODevice::Text))
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(IniFile, New.errorString()));
    // Whatever the umask: a location file others may write is refused when
    // it is read.
    New.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
    // A failed write is not lost here: QSaveFile remembers it and commit() then fails, leaving the
    // old file in place.
    New.write((Lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    if (!New.commit())
        throw Exception(QStringLiteral("Cannot write %1: %2").arg(IniFile, New.errorString()));
}

QString CheckTarget(const QString& FromFile, const QString& ToFolder)
{
    const QFileInfo From(FromFile);
    if (!From.exists())
        throw Exception(QStringLiteral("The database %1 does not exist").arg(FromFile));
    const QString Folder = QDir::cleanPath(QDir::current().absoluteFilePath(ToFolder));
    if (SameFolder(From.absolutePath(), Folder))
        throw Exception(QStringLiteral("The database is already in %1").arg(Folder));
    // A missing folder is made in the nearest one that exists.
    QString Existing = Folder;
    // Folder is absolute, so climbing ends at the root at the latest.
    while (!QFileInfo::exists(Existing))
        Existing = QFileInfo(Existing).absolutePath();
    if (!QFileInfo(Existing).isDir())
        throw Exception(
            QStringLiteral("Cannot make the folder %1: %2 is not a folder").arg(Folder, Existing));
    {
        // The rights, access control lists and read-only mounts as they
        // really are: a file made there and removed again.
        QTemporaryFile Probe(Existing + QStringLiteral("/.tallbex-write-XXXXXX"));
        if (!Probe.open())
            throw Exception(QStringLiteral("This program cannot write to the folder %1: %2")
                                .arg(Existing, Probe.errorString()));
    }
    const QString NewFile = Folder + QLatin1Char('/') + From.fileName();
    if (QFileInfo::exists(NewFile))
        throw Exception(QStringLiteral("The folder %1 already holds a database").arg(Folder));
    return NewFile;
}

QString MoveDatabase(const QString& FromFile, const QString& ToFolder, const QString& IniFile,
                     TMultiUserSync* Writer, const TCopyStep& Step, int WriterWaitMs)
{
    const QString NewFile = CheckTarget(FromFile, ToFolder);
    const QString Folder = QFileInfo(NewFile).absolutePath();

    // The writer role: no instance books usage into the old file while it
    // is copied, so the copy misses nothing written before the switch.
    std::unique_ptr<TMultiUserSync> OwnRole;
    // OwnRole lives until the function returns, so a role taken here covers the copy, the rename
    // and the new location. A caller's Writer is not waited for; it must already be able to write.
    if (!Writer) {
        OwnRole = std::make_unique<TMultiUserSync>(TMultiUserSync::LockFileFor(FromFile));
        Writer = OwnRole.get();
        Writer->WaitForWriter(WriterWaitMs);
    }
    if (!Writer->CanWrite())
        throw Exception(
            QStringLiteral("Another instance writes the database; it cannot be moved now"));

    if (!QDir().mkpath(Folder))
        throw Exception(QStringLiteral("Cannot make the folder %1").arg(Folder));
    const QString Copy = NewFile + CopySuffix;
    RemoveCopy(Copy); // what a move that was stopped left
    try {
        {
            TConnection Source = Open(FromFile, SQLITE_OPEN_READONLY);
            TConnection Target = Open(Copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            sqlite3_backup* Backup =
                sqlite3_backup_init(Target.get(), "main", Source.get(), "main");
            if (!Backup)
                throw Exception(Error(Target.get()));
            int Rc;
            do {
                // Each step copies up to 256 pages, so a file of 1000 pages takes four steps: 256,
                // 256, 256 and 232. A busy or locked database is tried again with the same backup
                // after 50 ms; any other code ends the loop, and only SQLITE_DONE means that
                // everything was copied.
                Rc = sqlite3_backup_step(Backup, PagesPerStep);
                if (Step && (Rc == SQLITE_OK || Rc == SQLITE_DONE))
                    Step(sqlite3_backup_remaining(Backup), sqlite3_backup_pagecount(Backup));
                if (Rc == SQLITE_BUSY || Rc == SQLITE_LOCKED)
                    sqlite3_sleep(50); // another reader's lock passes
            } while (Rc == SQLITE_OK || Rc == SQLITE_BUSY || Rc == SQLITE_LOCKED);
            // The target connection may not be used for anything else until the backup is
            // finished, so this comes before the checks below.
            sqlite3_backup_finish(Backup);
            if (Rc != SQLITE_DONE)
                throw Exception(QStringLiteral("Cannot copy the database to %1: %2")
                                    .arg(Folder, QString::fromUtf8(sqlite3_errstr(Rc))));

            const QStringList Check = Column(Target.get(), "PRAGMA integrity_check");
            if (Check != QStringList{QStringLiteral("ok")})
                throw Exception(QStringLiteral("The copy in %1 is damaged: %2")
                                    .arg(Folder, Check.join(QStringLiteral("; "))));
            if (RowCounts(Target.get()) != RowCounts(Source.get()))
                throw Exception(
                    QStringLiteral("The copy in %1 does not hold every row").arg(Folder));
        } // the copy's log is checkpointed into it when it closes
        // QFile::rename does not replace an existing file, so a database that appeared under the
        // final name since CheckTarget is kept and the move fails.
        if (!QFile::rename(Copy, NewFile))
            throw Exception(QStringLiteral("Cannot name the copy %1").arg(NewFile));
    } catch (...) {
        RemoveCopy(Copy);
        throw;
    }
    try {
        WriteLocation(IniFile, Folder);
    } catch (...) {
        // The old location still holds: the unused copy goes.
        RemoveCopy(NewFile);
        throw;
    }
    return NewFile;
}

} // namespace DBMove
