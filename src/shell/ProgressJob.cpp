/*
 * Keeps the window alive by running the work on a second thread while the calling thread sits in a
 * nested event loop. The worker touches no widget: it shares two atomics with a 100 ms timer,
 * which moves the bar and picks up Cancel.
 */
#include "shell/ProgressJob.h"

#include "core/Translation.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

void RunWithProgress(QWidget* Parent, const QString& Label,
                     const std::function<void(const TUsageFileProgress& Progress)>& Job)
{
    constexpr int Steps = 1000;
    std::atomic<int> Permille{0};
    std::atomic<bool> Cancelled{false};
    std::exception_ptr Failure;

    QProgressDialog Dialog(Label, Tr("Cancel"), 0, Steps, Parent);
    Dialog.setWindowTitle(QStringLiteral("Tallbex"));
    Dialog.setWindowModality(Qt::WindowModal);
    Dialog.setAutoClose(false);
    Dialog.setAutoReset(false);
    Dialog.setMinimumDuration(500);
    Dialog.setValue(0);

    QEventLoop Loop;
    QTimer Poll;
    Poll.setInterval(100);
    QObject::connect(&Poll, &QTimer::timeout, &Dialog, [&] {
        if (Dialog.wasCanceled())
            Cancelled = true;
        else
            Dialog.setValue(Permille.load());
    });
    Poll.start();

    const TUsageFileProgress Progress = [&](qint64 Done, qint64 Total) {
        // A Total of 0 leaves the bar alone; 512 of 2048 gives 250, and a finished job stops at
        // 999.
        if (Total > 0)
            Permille = int(std::clamp<qint64>(Done * Steps / Total, 0, Steps - 1));
        return !Cancelled.load();
    };
    std::thread Worker([&] {
        try {
            Job(Progress);
        } catch (...) {
            Failure = std::current_exception();
        }
        // Queued, so the quit of a job that ends before exec waits for the loop.
        QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    Loop.exec();
    Worker.join();
    Poll.stop();
    Dialog.reset();
    if (Failure)
        std::rethrow_exception(Failure);
}
