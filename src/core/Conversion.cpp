#include "core/Conversion.h"

#include "core/Translation.h"

QString FormatDuration(std::uint64_t Seconds)
{
    if (Seconds == 0)
        return Tr("None");
    const std::uint64_t H = Seconds / 3600, M = (Seconds % 3600) / 60, S = Seconds % 60;
    QString Text;
    if (H > 0)
        Text += QStringLiteral("%1 %2 ").arg(H).arg(Tr("h"));
    if (M > 0)
        Text += QStringLiteral("%1 %2 ").arg(M).arg(Tr("min"));
    if (H == 0 && S > 0)
        Text += QStringLiteral("%1 %2 ").arg(S).arg(Tr("s"));
    return Text.trimmed();
}
