#pragma once

#include <QString>

// The name of the user this process runs as, from the password database;
// empty when it cannot be read.
QString LoggedOnUserName();
