#pragma once

#include <QByteArray>
#include <QChar>
#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class QIODevice;
class QSaveFile;

// Reports and tables leave the program through this interface. A caller
// writes WriteHeader, then any number of groups (NewGroup, optionally
// AddHeadings, rows of NewRow, cells, EndRow or NewTotal, cells, EndTotal,
// then EndGroup), then WriteFooter, and then destroys the writer.
// WriteFooter completes the document: a writer given a file name replaces the
// file only there, so a report that fails halfway leaves the old file alone.
//
// std::int64_t is long here and qint64 long long: pass a qint64 or an
// unsigned count as std::int64_t explicitly, or the call is ambiguous.
class IReportWriter
{
public:
    virtual ~IReportWriter() = default;

    virtual void WriteHeader() = 0;
    virtual void WriteFooter() = 0;
    virtual void NewGroup(const QString& Caption) = 0;
    virtual void EndGroup() = 0;
    virtual void AddHeadings(const QStringList& Strings) = 0;
    virtual void NewRow() = 0;
    virtual void AddString(const QString& S) = 0;
    virtual void AddDate(const QDate& Date) = 0;
    virtual void AddInteger(std::int32_t I) = 0;
    virtual void AddInteger(std::int64_t I) = 0;
    virtual void EndRow() = 0;
    virtual void NewTotal() = 0;
    virtual void EndTotal() = 0;

protected:
    IReportWriter() = default;
    IReportWriter(const IReportWriter&) = delete;
    IReportWriter& operator=(const IReportWriter&) = delete;
};

// Where a writer's bytes go, as UTF-8 through a 4,096-byte buffer: either a
// device the caller owns and keeps open (a buffer, standard output), or a file
// written under a temporary name that replaces the file only on Commit.
// Destroyed without Commit, the rest of the buffer still goes to a device,
// while an unfinished file is thrown away.
class TReportOutput final
{
public:
    explicit TReportOutput(QIODevice& Device);
    // Raises Exception when the file cannot be created; nothing is written then.
    explicit TReportOutput(const QString& FileName);
    ~TReportOutput();
    TReportOutput(const TReportOutput&) = delete;
    TReportOutput& operator=(const TReportOutput&) = delete;

    void Write(const QString& Text);
    // Writes out the buffer and, for a file, puts it in place of the old one.
    // Raises Exception when the data cannot be written.
    void Commit();

private:
    void Flush();
    QString Name() const;

    QIODevice* FDevice;               // where Flush writes; FFile when writing a file
    std::unique_ptr<QSaveFile> FFile; // null for a caller's device
    QByteArray FBuffer;
    bool FCommitted = false;
};

// The CSV field separator. Linux locales have no list separator of their own:
// a locale that writes decimals with a comma gets a semicolon, as spreadsheets
// there expect, and the rest a comma.
QChar DefaultListSeparator();

class TCSVReportWriter final : public IReportWriter
{
public:
    explicit TCSVReportWriter(QIODevice& Device, QChar Separator = DefaultListSeparator());
    explicit TCSVReportWriter(const QString& FileName, QChar Separator = DefaultListSeparator());

    void WriteHeader() override;
    void WriteFooter() override;
    void NewGroup(const QString& Caption) override;
    void EndGroup() override;
    void AddHeadings(const QStringList& Strings) override;
    void NewRow() override;
    void AddString(const QString& S) override;
    void AddDate(const QDate& Date) override;
    void AddInteger(std::int32_t I) override;
    void AddInteger(std::int64_t I) override;
    void EndRow() override;
    void NewTotal() override;
    void EndTotal() override;

private:
    void AddField(const QString& Text);

    TReportOutput FTextWriter;
    QChar FSeparator;
};

// Writes HTML one element part per line, each line indented by one blank per
// open tag, and keeps the open tags so they can be closed in order.
class THTMLWriter final
{
public:
    // Both write the document type first.
    explicit THTMLWriter(QIODevice& Device);
    explicit THTMLWriter(const QString& FileName);
    // Closes every tag still open. Without Finish an unfinished file is
    // thrown away.
    ~THTMLWriter();
    THTMLWriter(const THTMLWriter&) = delete;
    THTMLWriter& operator=(const THTMLWriter&) = delete;

    // Attrs is written as it stands (name="value" pairs separated by blanks):
    // callers pass only constant attribute texts, never outside data.
    void AddTag(const QString& Tag, const QString& Attrs = QString());
    void AddClosedTag(const QString& Tag, const QString& Attrs = QString());
    // Text is escaped.
    void AddText(const QString& Tag, const QString& Text, const QString& Attrs = QString());
    void AddHead(const QString& Title, const QString& Style);
    void CloseTag();
    // Closes every open tag and completes the output (see TReportOutput::Commit).
    void Finish();

    static QString EscapeHTMLText(const QString& Text);

private:
    void WriteDocType();
    void WriteLine(const QString& Text);

    TReportOutput FOutput;
    QStringList FTags; // the open tags, innermost last
};

class THTMLReportWriter final : public IReportWriter
{
public:
    explicit THTMLReportWriter(QIODevice& Device);
    explicit THTMLReportWriter(const QString& FileName);

    int RowCount() const noexcept { return FRowCount; } // data rows, totals not counted

    void WriteHeader() override;
    // Closes body and html and completes the file.
    void WriteFooter() override;
    void NewGroup(const QString& Caption) override;
    void EndGroup() override;
    void AddHeadings(const QStringList& Strings) override;
    void NewRow() override;
    void AddString(const QString& S) override;
    void AddDate(const QDate& Date) override;
    void AddInteger(std::int32_t I) override;
    void AddInteger(std::int64_t I) override;
    void EndRow() override;
    void NewTotal() override;
    void EndTotal() override;

private:
    int FRowCount = 0;
    // Headings of all groups so far; never reset, a nested table spans them all.
    int FColCount = 0;
    int FGroupCount = 0; // open tables
    THTMLWriter FHTMLWriter;
};
