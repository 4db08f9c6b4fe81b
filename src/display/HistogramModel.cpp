/*
 * Keeps the two rate histories in rings and does the arithmetic that turns them into heights, grid
 * rows and label texts. Samples enter through Step, which Load also uses, and are read back by
 * age, 0 being the newest. For a paint, ComputeScale comes first: it fixes the plot rectangle and
 * the top of the scale from the samples in view. SeriesY and the GridRow methods then work from
 * the TGraphScale it returned, so settings, scroll offset and label height must stay the same
 * between these calls.
 */
#include "display/HistogramModel.h"

#include "core/Exceptions.h"

#include <QLocale>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

const char* const Unit = "Histogram";

std::int64_t Nearest(double Value)
{
    // llround takes halves away from zero, so 19.5 becomes 20.
    return static_cast<std::int64_t>(std::llround(Value));
}

// floor((A + B) / 2) without overflow.
std::uint64_t Half(std::uint64_t A, std::uint64_t B)
{
    // When both values are odd, each halving drops a half, and the last term gives that 1 back: 3
    // and 5 yield 1 + 2 + 1 = 4.
    return A / 2 + B / 2 + (A % 2 & B % 2);
}

} // namespace

THistogramModel::THistogramModel()
{
    // Both rings have their full length from the start, so an index that no sample has reached yet
    // reads 0.
    for (auto& Values : FValues)
        Values.assign(HistorySize, 0);
}

void THistogramModel::Step(std::uint64_t ValueIn, std::uint64_t ValueOut)
{
    // The newest position moves down by one and wraps from 0 to 65534; adding HistorySize first
    // keeps the left side of % from going negative. The slot it reaches held the oldest sample,
    // which is overwritten.
    FNewest = (FNewest + HistorySize - 1) % HistorySize;
    const std::uint64_t Factor = FMeasurementUnit == muBits ? 8 : 1;
    FValues[0][FNewest] = ValueIn * Factor;
    FValues[1][FNewest] = ValueOut * Factor;
    // Counts on past HistorySize, so this is the number of samples received, not the number held.
    ++FValueCount;
}

void THistogramModel::Load(const std::vector<std::uint64_t>& ValuesIn,
                           const std::vector<std::uint64_t>& ValuesOut)
{
    // One index walks both arrays below, so a shorter second one would be read past its end.
    Assert(ValuesIn.size() == ValuesOut.size(), Unit,
           QStringLiteral("Load was given histories of different lengths"));
    // Without this, older samples would still stand behind a short new history.
    Clear();
    // The arrays run oldest first; a longer one keeps its newest values.
    const size_t First = ValuesIn.size() > size_t{HistorySize} ? ValuesIn.size() - HistorySize : 0;
    // Each Step makes its sample the newest, so the last element ends at index 0. Step also
    // applies the factor for bits, which means the arrays hold bytes.
    for (size_t I = First; I < ValuesIn.size(); ++I)
        Step(ValuesIn[I], ValuesOut[I]);
    // Step counted only the samples that were kept. An array of 70000 leaves 65535 samples and a
    // count of 70000, the same as 70000 single steps.
    FValueCount = static_cast<int>(ValuesIn.size());
}

// Empties the samples only; the scroll offset, the unit and the graph settings stay.
void THistogramModel::Clear()
{
    for (auto& Values : FValues)
        std::fill(Values.begin(), Values.end(), 0);
    FNewest = 0;
    FValueCount = 0;
}

void THistogramModel::RandomValues()
{
    QRandomGenerator* Random = QRandomGenerator::global();
    // Each slot is filled, so FNewest can stay where it is. The upper bound is exclusive: the
    // first series runs from 300000 to 399999, the second from 100000 to 199999.
    for (int I = 0; I < HistorySize; ++I) {
        FValues[0][I] = 300000 + Random->bounded(100000);
        FValues[1][I] = 100000 + Random->bounded(100000);
    }
    FValueCount = HistorySize;
}

bool THistogramModel::SetHistoryOffset(int Value)
{
    // Clamping comes before the comparison, so a request beyond the end reports no change when the
    // view is already there.
    Value = std::clamp(Value, 0, MaxOffset);
    if (Value == FHistoryOffset)
        return false;
    FHistoryOffset = Value;
    return true;
}

bool THistogramModel::GoBackward(std::uint32_t Secs)
{
    if (FLineType == ltNumeric)
        return false;
    // Secs can exceed the range of int, so the sum is formed in 64 bits and limited before the
    // cast.
    return SetHistoryOffset(
        static_cast<int>(std::min<std::int64_t>(std::int64_t{FHistoryOffset} + Secs, MaxOffset)));
}

bool THistogramModel::GoForward(std::uint32_t Secs)
{
    if (FLineType == ltNumeric)
        return false;
    // In 64 bits an offset of 5 less 10 seconds is -5 and ends at 0; int minus a 32-bit unsigned
    // value would wrap to a huge number.
    return SetHistoryOffset(
        static_cast<int>(std::max<std::int64_t>(std::int64_t{FHistoryOffset} - Secs, 0)));
}

void THistogramModel::SetMeasurementUnit(TMeasurementUnit Value)
{
    if (Value == FMeasurementUnit)
        return;
    FMeasurementUnit = Value;
    // With 1000 here, SampleToAxis and AxisToSample return their argument unchanged.
    FMultiplier = Value == muBits ? 1000 : 1024;
    Clear();
}

void THistogramModel::SetLineType(TLineType Value)
{
    Assert(Value >= ltBars && Value <= ltNumeric, Unit,
           QStringLiteral("unknown line type %1").arg(Value));
    FLineType = Value;
}

void THistogramModel::SetLineStep(int Value)
{
    // VisibleMaximum divides by this step in the polyline type, so 0 must not get in.
    Assert(Value > 0, Unit, QStringLiteral("the line step must be positive, not %1").arg(Value));
    FLineStep = Value;
}

// Smoothing averages a sample with its next older one. For gsBoth the smaller value is taken
// before averaging: In 10, 2 and Out 4, 8 give minima 4 and 2 and so 3, although each series alone
// smooths to 6.
std::uint64_t THistogramModel::SeriesValue(TGraphSeries Series, int Index) const
{
    const auto Raw = [this, Series](int I) -> std::uint64_t {
        switch (Series) {
        case gsIn:
            return ValueIn(I);
        case gsOut:
            return ValueOut(I);
        case gsBoth:
            return std::min(ValueIn(I), ValueOut(I));
        }
        Assert(false, Unit, QStringLiteral("unknown series %1").arg(Series));
        return 0;
    };
    // The oldest slot has no older neighbour to smooth with.
    if (Smooth && Index + 1 < HistorySize)
        return Half(Raw(Index), Raw(Index + 1));
    return Raw(Index);
}

std::uint64_t THistogramModel::VisibleMaximum(int Width, int LabelColumn) const
{
    // A fixed top may lie below some samples; SeriesY cuts those off at the plot height.
    if (MaxValue != 0)
        return MaxValue;
    const int S = PixelStep();
    // Two extra steps cover samples whose lines begin or end outside the plot. Width 200, label
    // column 50 and step 5 give (150 + 10) / 5 = 32, and the loop below includes both ends.
    const int N = std::max(0, (Width - (EnableGrid ? LabelColumn : 0) + 2 * S) / S);
    const int Last = std::min(FHistoryOffset + N, MaxOffset);
    std::uint64_t Result = 0;
    for (int I = FHistoryOffset; I <= Last; ++I)
        Result = std::max({Result, SeriesValue(gsIn, I), SeriesValue(gsOut, I)});
    return Result;
}

TGraphScale THistogramModel::ComputeScale(int Width, int Height, int LabelHeight,
                                          int LabelColumn) const
{
    TGraphScale S;
    S.Left = (EnableGrid && !LeftToRight ? LabelColumn : 0) - 1;
    S.Top = -1;
    S.Right = EnableGrid && LeftToRight ? Width - LabelColumn : Width;
    S.Bottom = Height;
    // Without a grid, a framed 100 x 50 image gets Left 0, Top 1, Right 99, Bottom 49. Unframed it
    // gets Left -2, Top -1, Right 100, Bottom 50, so the plot starts outside the image.
    if (FramedGraph) {
        ++S.Left;
        ++S.Top;
        --S.Right;
        --S.Bottom;
    } else {
        --S.Left;
        --S.Top;
    }
    // The topmost linear grid line lies on S.Top itself, so half a label height is kept free above
    // it.
    S.Top += EnableGrid ? LabelHeight / 2 : 1;
    const int H = S.Height();
    std::uint64_t M = VisibleMaximum(Width, LabelColumn);
    // Nothing to show yet: the scale and the grid of a first small range, so
    // that an idle graph still reads as a graph.
    S.Idle = M == 0;
    if (S.Idle)
        M = EmptyScaleMaximum;
    // The smallest distance between grid rows, one and a half label lines: a height of 13 gives
    // 20. The logarithmic branches of GridRowCount and GridRowY repeat this formula and must stay
    // in step with it.
    const auto R = static_cast<int>(Nearest(LabelHeight * 1.5));

    if (Logarithmic) {
        // A maximum of 1000 needs 3 decades, 1500 needs 4. A maximum of 1 gives 0, which SeriesY
        // tests for before dividing.
        S.Decades = M == 0 ? 0 : static_cast<int>(std::ceil(std::log10(static_cast<double>(M))));
        // Cut to whole rows, so that the last decade ends on the highest grid row: 110 pixels with
        // rows of 20 use 100.
        S.UsedHeight = EnableGrid && R > 0 ? H / R * R : H;
        return S;
    }
    if (EnableGrid && M > 0 && R > 0 && H > 0) {
        S.GridRows = static_cast<std::uint64_t>(H / R);
        if (S.GridRows > 0) {
            const double Q = static_cast<double>(M) / static_cast<double>(S.GridRows);
            // U is the place of the leading digit of Q, so the step is rounded up to one
            // significant digit. A maximum of 345678 over 5 rows gives Q = 69135.6, U = 10000 and
            // a step of 70000.
            const double U = std::pow(10.0, std::ceil(std::log10(Q) - 1));
            // A maximum below the row count would round the step to 0 and
            // label every line 0; the samples are whole numbers, so 1 is the
            // finest step that means anything.
            S.GridStep = std::max<std::uint64_t>(
                1, static_cast<std::uint64_t>(Nearest(std::ceil(Q / U) * U)));
            // The rounded step may need fewer rows than there is room for: 1000 over 7 rows gives
            // a step of 200 and 5 rows. The top of the scale then rises to a whole number of
            // steps.
            S.GridRows = M / S.GridStep + (M % S.GridStep != 0 ? 1 : 0);
            M = S.GridStep * S.GridRows;
        }
    }
    S.ValuePerPixel = H > 0 ? static_cast<double>(M) / H : 0;
    return S;
}

int THistogramModel::SeriesY(const TGraphScale& Scale, TGraphSeries Series, int Index) const
{
    const std::uint64_t A = SampleToAxis(SeriesValue(Series, Index));
    const int H = Scale.Height();
    std::int64_t C = 0;
    if (Logarithmic) {
        if (Scale.Decades != 0) {
            // The logarithm of 1 is 0 and would look like no traffic. 0.2 gives it a small height,
            // still below the 0.3 of a sample of 2.
            const double L = A == 0 ? 0.0 : (A == 1 ? 0.2 : std::log10(static_cast<double>(A)));
            C = Nearest(L / Scale.Decades * Scale.UsedHeight);
        }
    } else if (Scale.ValuePerPixel == 0) {
        // ComputeScale leaves ValuePerPixel at 0 when the plot has no height; this branch avoids
        // the division, and the clamp below brings C to 0.
        C = static_cast<std::int64_t>(std::min<std::uint64_t>(A, static_cast<std::uint64_t>(H)));
    } else {
        C = static_cast<std::int64_t>(static_cast<double>(A) / Scale.ValuePerPixel);
    }
    C = std::clamp<std::int64_t>(C, 0, std::max(H, 0));
    // A sample of 0 lands on the row just above Bottom, one of full height on Top - 1.
    return Scale.Bottom - static_cast<int>(C) - 1;
}

int THistogramModel::GridRowCount(const TGraphScale& Scale, int LabelHeight) const
{
    // GridStep stays 0 when the grid is off or has no room for a row.
    if (!Logarithmic)
        return Scale.GridStep > 0 ? static_cast<int>(Scale.GridRows) : 0;
    const auto R = static_cast<int>(Nearest(LabelHeight * 1.5));
    return R > 0 && Scale.Decades > 0 ? Scale.Height() / R : 0;
}

int THistogramModel::GridRowY(const TGraphScale& Scale, int Row, int LabelHeight) const
{
    if (Logarithmic)
        return Scale.Bottom - Row * static_cast<int>(Nearest(LabelHeight * 1.5));
    // Rows is a divisor, so a linear scale may be asked only for rows 1 to GridRowCount. Row 2 of
    // 5 on 100 pixels lies 60 below Top.
    const auto Rows = static_cast<double>(Scale.GridRows);
    return static_cast<int>(Nearest((Rows - Row) * (Scale.Height() / Rows))) + Scale.Top;
}

std::uint64_t THistogramModel::GridRowValue(const TGraphScale& Scale, int Row,
                                            int LabelHeight) const
{
    if (!Logarithmic)
        return AxisToSample(static_cast<std::uint64_t>(Row) * Scale.GridStep);
    const int Rows = GridRowCount(Scale, LabelHeight);
    // The decades are spread evenly over the rows: row 2 of 5 with 4 decades has exponent 1.6 and
    // value 40. The top row takes the exact decade count, which also avoids dividing by 0 rows.
    const double Exponent =
        Row >= Rows ? Scale.Decades : static_cast<double>(Row) * Scale.Decades / Rows;
    return AxisToSample(static_cast<std::uint64_t>(Nearest(std::pow(10.0, Exponent))));
}

std::uint64_t THistogramModel::SampleToAxis(std::uint64_t Value) const
{
    if (FMultiplier == 1000 || Value == 0)
        return Value;
    // One factor for each three decimal digits beyond the first: 1048576 has N = 6 and becomes
    // 1024000, then 1000000. N comes from the value as passed in. Zero has left above, since its
    // logarithm is not finite.
    for (int N = static_cast<int>(std::log10(static_cast<double>(Value))); N > 2; N -= 3)
        Value = static_cast<std::uint64_t>(Nearest(static_cast<double>(Value) * 1000 / 1024));
    return Value;
}

std::uint64_t THistogramModel::AxisToSample(std::uint64_t Value) const
{
    if (FMultiplier == 1000 || Value == 0)
        return Value;
    for (int N = static_cast<int>(std::log10(static_cast<double>(Value))); N > 2; N -= 3)
        Value = static_cast<std::uint64_t>(Nearest(static_cast<double>(Value) * 1024 / 1000));
    return Value;
}

QString THistogramModel::FormatAxisValue(std::uint64_t Value) const
{
    const auto M = static_cast<double>(FMultiplier);
    double Scaled = 0;
    QString Word;
    TRateFormat Format = RateFormat;
    if (Format == rfAuto) {
        if (Value < 1000)
            return BScale.isEmpty() ? QString::number(Value)
                                    : QStringLiteral("%1 %2").arg(Value).arg(BScale);
        // The limits are decimal even when M is 1024, so 1000 is already shown in the kilo word,
        // as 0.98 rounded to 1.0.
        Format = Value < 1000000 ? rfKilo : (Value < 1000000000 ? rfMega : rfGiga);
    }
    switch (Format) {
    case rfKilo:
        Scaled = static_cast<double>(Value) / M;
        Word = KScale;
        break;
    case rfMega:
        Scaled = static_cast<double>(Value) / (M * M);
        Word = MScale;
        break;
    default:
        Scaled = static_cast<double>(Value) / (M * M * M);
        Word = GScale;
        break;
    }
    // The choice is made before rounding: 9.96 is below 10 and reads 10.0.
    const int Decimals = NumberOfDecimals != 0 ? NumberOfDecimals : (Scaled < 10 ? 1 : 0);
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return Locale.toString(Scaled, 'f', Decimals) + QLatin1Char(' ') + Word;
}

void THistogramModel::ComputeMeans(std::uint64_t& MeanIn, std::uint64_t& MeanOut) const
{
    MeanIn = MeanOut = 0;
    if (MaxMeanSamples < 1)
        return;
    // With three samples of 100 and MaxMeanSamples 10 the sum is 300 and the mean 30.
    const int Last = std::min(FValueCount, MaxMeanSamples) - 1;
    for (int I = 0; I <= Last; ++I) {
        MeanIn += ValueIn(I);
        MeanOut += ValueOut(I);
    }
    // Divided by the full count: until it is reached, missing samples count as 0.
    MeanIn /= static_cast<std::uint64_t>(MaxMeanSamples);
    MeanOut /= static_cast<std::uint64_t>(MaxMeanSamples);
}

QString THistogramModel::AverageText(bool Download) const
{
    std::uint64_t In = 0, Out = 0;
    ComputeMeans(In, Out);
    return QStringLiteral("%1: %2").arg(Download ? LabelIn : LabelOut,
                                        FormatAxisValue(Download ? In : Out));
}

QString THistogramModel::HistoryOffsetCaption() const
{
    const int N = FHistoryOffset;
    // Tested first because 0 would otherwise come out as "-0" with the seconds label. Minutes are
    // not split into hours: 3600 reads as 60 minutes.
    if (N == 0)
        return QString();
    if (N < 60)
        return QStringLiteral("-%1 %2").arg(N).arg(SecLabel);
    if (N % 60 == 0)
        return QStringLiteral("-%1 %2").arg(N / 60).arg(MinLabel);
    return QStringLiteral("-%1 %2 %3 %4").arg(N / 60).arg(MinLabel).arg(N % 60).arg(SecLabel);
}

std::uint32_t THistogramModel::Brighten(std::uint32_t Color, int Percent)
{
    std::uint32_t Result = 0;
    // Only the low three bytes are handled; the top byte of the result is 0. A channel of 100 at
    // 50 per cent gains (155 * 50 + 50) / 100 = 78 and becomes 178.
    for (int Shift = 0; Shift < 24; Shift += 8) {
        const int C = static_cast<int>((Color >> Shift) & 0xFF);
        // Above 100 per cent a channel would pass 255; it stops there.
        const int Bright = std::min(255, C + ((255 - C) * Percent + 50) / 100);
        Result |= static_cast<std::uint32_t>(Bright) << Shift;
    }
    return Result;
}
