#pragma once

#include "reports/ReportWriter.h"

#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;

// A list window's content as it is shown: the column captions and, per row,
// the caption (first column) followed by the sub-items (the further columns).
struct TTextTable
{
    QStringList Columns;
    QList<QStringList> Rows;
};

// The clipboard text: captions, a line of "=" under each, then the rows, all
// separated by TABs, each line ended by CR LF. Empty for a list without columns.
QString ListViewToText(const TTextTable& List);

// The files below are written whole or not at all: a file that cannot be
// created or written raises Exception and leaves an existing file as it was.

// An aligned plain-text file (UTF-8, CR LF): the title centred on 80 columns
// and underlined, then the captions and the rows right-aligned in fields of
// 80 div (number of columns) characters.
void SaveListViewAsText(const TTextTable& List, const QString& FileName, const QString& Title);
void SaveListViewAsHTML(const TTextTable& List, const QString& FileName, const QString& Title);
// With the locale's separator (DefaultListSeparator).
void SaveListViewAsCSV(const TTextTable& List, const QString& FileName, const QString& Title);
// The same documents written to a device the caller keeps open.
void SaveListViewAsText(const TTextTable& List, QIODevice& Device, const QString& Title);
void SaveListViewAsHTML(const TTextTable& List, QIODevice& Device, const QString& Title);
void SaveListViewAsCSV(const TTextTable& List, QIODevice& Device, const QString& Title);

// One group titled Title with the columns as headings and a row per list row.
// A sub-item that is a plain decimal integer goes in as a number, everything
// else (formatted volumes such as "1,234 KB" included) as text.
void WriteListViewReport(const TTextTable& List, const QString& Title, IReportWriter& Writer);
