#pragma once

#include "shell/CommandLine.h"

#include <QString>
#include <cstdio>

// The one-shot jobs on the usage record, for machines without windows:
// --backup FILE reads the record in one read transaction beside a running
// monitor; --restore FILE and --import FILE take the writer's role of the
// database first and refuse, saying who stands in the way, when another
// instance has it. What was done goes to Out, errors to Err ("tallbex: "
// first). Returns the exit code: 0 done, 1 failed, 2 a bad command line.
int RunUsageFileCommand(const TCommandLine& Arguments, std::FILE* Out = stdout,
                        std::FILE* Err = stderr);

// The kind of comma file --import reads: --format, else the file's suffix
// (.sqbackup hourly, .csv daily); empty when neither tells.
QString ImportFormat(const TCommandLine& Arguments);
