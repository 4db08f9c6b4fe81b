#pragma once

#include "tools/SpeedMeter.h"

#include <QString>
#include <QWidget>

class QAction;
class QCloseEvent;
class QLCDNumber;
class QMessageBox;
class QTreeWidget;
class QTreeWidgetItem;

// The elapsed time of the day as a clock: "00:00:12", "01:02:03".
QString SpeedMeterClockText(std::uint32_t Seconds);

// The speed meter window: a stopwatch for throughput that shows its own
// counter (a child of the window, so it goes with it) on a seven-segment
// display and in a list of ten rows in three groups. Whoever creates the
// window feeds the counter; the window only starts, stops, resets, copies and
// saves it. It follows the counter whoever drives it (its buttons or the
// automation object), so the start button always shows the counter's state.
//
// It has no parent: a window of its own on the taskbar, above the others.
// Whether closing destroys or only hides it is the creator's choice
// (WA_DeleteOnClose).
class TSpeedMeterForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSpeedMeterForm)

public:
    // ConnectionTitle: the monitored connection, shown in the title.
    explicit TSpeedMeterForm(const QString& ConnectionTitle);
    ~TSpeedMeterForm() override;

    TSpeedMeterCounter& Counter() const { return *FCounter; }
    QTreeWidget& List() const { return *FList; }
    // What the seven-segment display shows, hh:mm:ss (the control keeps no
    // text to ask).
    QString LedText() const { return FLedText; }
    // The last error message shown, if still open.
    QMessageBox* Message() const;

    void SetConnectionTitle(const QString& ConnectionTitle);
    // The column widths to the settings; also done when the window closes.
    void StoreLayout() const;

    // The toolbar's commands.
    void StartClick(bool Active);
    void CopyToClipboard();
    void SaveToFile();
    // Writes the text to FileName; a failure is shown in a message box.
    void SaveTo(const QString& FileName);

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    void CounterChanged();
    void ShowError(const QString& Text);

    TSpeedMeterCounter* FCounter = nullptr;
    QAction* tbStart = nullptr;
    QLCDNumber* Led = nullptr;
    QTreeWidget* FList = nullptr;
    QTreeWidgetItem* FRows[TSpeedMeterCounter::RowCount] = {};
    QString FLedText;
};
