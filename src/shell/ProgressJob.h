#pragma once

#include "store/UsageBackup.h"

#include <QString>
#include <functional>

class QWidget;

// Runs Job on a thread of its own while a window over Parent shows Label, a
// progress bar and Cancel; returns when Job has returned, raising again what
// it raised. Job reports through the callback it is given, which answers
// false once Cancel was pressed. The window appears only when the job takes
// longer than a moment. Parent's window takes no input meanwhile; the caller
// keeps everything Job uses away from other code until it returns.
void RunWithProgress(QWidget* Parent, const QString& Label,
                     const std::function<void(const TUsageFileProgress& Progress)>& Job);
