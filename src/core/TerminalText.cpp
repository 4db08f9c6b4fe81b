/*
 * Removes control characters from text and cuts it to a length before it is written to a terminal.
 * TerminalText sends the whole text, or each line of it, through CleanLine; WriteErrorLine and the
 * Qt message handler both build on that. DefaultHandler holds the handler that was replaced and
 * also marks the installation as done.
 */
#include "core/TerminalText.h"

#include <QList>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>

namespace {

bool IsControl(char16_t C)
{
    return C < 0x20 || (C >= 0x7F && C <= 0x9F);
}

QString CleanLine(QStringView Line, qsizetype Limit)
{
    QString Result;
    Result.reserve(std::min(Line.size(), Limit) + 1);
    // Blank controls between two pieces of text become one space; at either
    // end they go.
    bool Space = false;
    bool Cut = false;
    const auto Append = [&](QStringView Piece) {
        const qsizetype Needed = Piece.size() + (Space && !Result.isEmpty() ? 1 : 0);
        // A piece goes in whole or not at all, so a surrogate pair is not split here. Trailing
        // blanks merely set Space and cause no cut.
        if (Result.size() + Needed > Limit) {
            Cut = true;
            return;
        }
        if (Space && !Result.isEmpty())
            Result += u' ';
        Space = false;
        Result += Piece;
    };
    for (qsizetype I = 0; I < Line.size() && !Cut; ++I) {
        const QChar C = Line[I];
        if (C.isHighSurrogate() && I + 1 < Line.size() && Line[I + 1].isLowSurrogate()) {
            Append(Line.mid(I, 2));
            ++I;
        } else if (C.isSurrogate()) {
            // Half a character: nothing a terminal could show.
        } else if (C == u'\t' || C == u'\n' || C == u'\r' || C == u'\v' || C == u'\f') {
            Space = true;
        } else if (!IsControl(C.unicode())) {
            Append(Line.mid(I, 1));
        }
    }
    if (Cut) {
        // The ellipsis within the limit.
        Result.truncate(std::max<qsizetype>(Limit - 1, 0));
        // The truncation may have parted a surrogate pair; its first half goes too.
        if (!Result.isEmpty() && Result.back().isHighSurrogate())
            Result.chop(1);
        Result += QChar(0x2026);
    }
    return Result;
}

QtMessageHandler DefaultHandler = nullptr;

void TerminalMessageHandler(QtMsgType Type, const QMessageLogContext& Context,
                            const QString& Message)
{
    DefaultHandler(Type, Context, TerminalText(Message));
}

} // namespace

QString TerminalText(const QString& Text, bool KeepLines, qsizetype Limit)
{
    if (!KeepLines)
        return CleanLine(Text, Limit);
    QString Result;
    const QList<QStringView> Lines = QStringView(Text).split(u'\n');
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        if (I > 0)
            Result += u'\n';
        // A CR LF line end stays one: the document keeps its form.
        const bool CrLf = I + 1 < Lines.size() && Lines[I].endsWith(u'\r');
        // A carriage return at the very end has no line feed after it, so CleanLine drops it as a
        // trailing blank.
        Result += CleanLine(CrLf ? Lines[I].chopped(1) : Lines[I], Limit);
        if (CrLf)
            Result += u'\r';
    }
    return Result;
}

void WriteErrorLine(const QString& Text)
{
    const QByteArray Bytes = (TerminalText(Text) + u'\n').toLocal8Bit();
    std::fwrite(Bytes.constData(), 1, static_cast<size_t>(Bytes.size()), stderr);
    std::fflush(stderr);
}

void InstallTerminalMessageHandler()
{
    // A second installation would get TerminalMessageHandler back as the previous handler, which
    // would then call itself without end.
    if (DefaultHandler)
        return;
    DefaultHandler = qInstallMessageHandler(TerminalMessageHandler);
}
