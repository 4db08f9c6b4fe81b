/*
 * Turns dates into the database's fixed-layout text and back, reading each part from its fixed
 * position. Text that cannot be read becomes the zero date-time, with no error raised.
 */
#include "core/DateTimeText.h"

QDateTime ZeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QString DateTimeToDBText(const QDateTime& Value)
{
    return Value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString DateToDBText(const QDate& Value)
{
    return Value.toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {
// The caller checks the text's length first, as the positions are not checked here. The digit test
// is stricter than toInt, which would take "+1" or " 1" as a number.
bool ReadNumber(const QString& Text, int From, int Length, int& Value)
{
    bool Ok = false;
    for (int i = From; i < From + Length; ++i)
        if (!Text[i].isDigit() || Text[i].unicode() > '9')
            return false;
    Value = QStringView(Text).mid(From, Length).toInt(&Ok);
    return Ok;
}
} // namespace

QDateTime DBTextToDateTime(const QString& Text)
{
    if (Text.size() != 19 && Text.size() != 10)
        return ZeroDateTime();
    int Y, M, D, H = 0, N = 0, S = 0;
    if (!ReadNumber(Text, 0, 4, Y) || !ReadNumber(Text, 5, 2, M) || !ReadNumber(Text, 8, 2, D))
        return ZeroDateTime();
    if (Text.size() == 19 &&
        (!ReadNumber(Text, 11, 2, H) || !ReadNumber(Text, 14, 2, N) || !ReadNumber(Text, 17, 2, S)))
        return ZeroDateTime();
    // Qt judges the ranges: 30 February fails isValid.
    const QDate Date(Y, M, D);
    const QTime Time(H, N, S);
    if (!Date.isValid() || !Time.isValid())
        return ZeroDateTime();
    return QDateTime(Date, Time);
}
