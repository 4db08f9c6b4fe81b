// The usage backup's reader on arbitrary bytes, read through a QBuffer into a
// sink that checks everything it is given: sections in the file's order, each
// once; rows only inside their section; days of the calendar, hours 0 to 23,
// counts never negative and within their column's range. A file that is not
// a backup may only raise EUsageFileError; any other exception is a finding.

#include "CommaFileFuzz.h"

namespace {

using CommaFileFuzz::Check;

const int FirstDay = DayNumber(QDate(1, 1, 1));
const int LastDay = DayNumber(QDate(9999, 12, 31));
// As the reader's own bound on the text of one value.
constexpr qsizetype MaxValueLength = 4096;

void CheckText(const QString& Text)
{
    Check(Text.size() <= MaxValueLength);
}

class TCheckingSink final : public IBackupSink
{
public:
    void BeginSection(TBackupSection Section) override
    {
        const int Index = int(Section);
        Check(Index >= 0 && Index < 3);
        Check(!FSeen[Index]);
        FSeen[Index] = true;
        FCurrent = Index;
    }
    void UsageRow(const TUsageFileRow& Row) override
    {
        Check(FCurrent == int(TBackupSection::bsUsage));
        CheckText(Row.UserName);
        Check(Row.Day >= FirstDay && Row.Day <= LastDay);
        Check(Row.Hour >= 0 && Row.Hour <= 23);
        Check(Row.DataIn >= 0 && Row.DataOut >= 0);
        Check(Row.Dialup >= 0 && Row.Dialup <= qint64(std::numeric_limits<std::uint32_t>::max()));
    }
    void DialupRow(const TRasLogItem& Item) override
    {
        Check(FCurrent == int(TBackupSection::bsDialup));
        CheckText(Item.ConnName);
        // Both came from counts that are never negative.
        Check(Item.DataIn <= std::uint64_t(std::numeric_limits<qint64>::max()));
        Check(Item.DataOut <= std::uint64_t(std::numeric_limits<qint64>::max()));
    }
    void ApplicationRow(const TApplicationFileRow& Row) override
    {
        Check(FCurrent == int(TBackupSection::bsApplications));
        CheckText(Row.UserName);
        CheckText(Row.ImageName);
        CheckText(Row.LastUsed);
        // A row without a program has no time of last use; an empty name is
        // the row without a program.
        Check(!Row.ImageName.isNull() || Row.LastUsed.isNull());
        Check(Row.ImageName.isNull() || !Row.ImageName.isEmpty());
        Check(Row.LastUsed.isNull() || !Row.LastUsed.isEmpty());
        Check(Row.DataIn >= 0 && Row.DataOut >= 0);
    }

    bool UsageSeen() const { return FSeen[int(TBackupSection::bsUsage)]; }

private:
    bool FSeen[3] = {false, false, false};
    int FCurrent = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TCheckingSink Sink;
    CommaFileFuzz::Run(Data, Size, [&](QIODevice& In, const TUsageFileProgress& Progress) {
        ReadBackup(In, Sink, Progress);
        // A backup read to its end had its hourly rows.
        Check(Sink.UsageSeen());
    });
    return 0;
}
