#pragma once

#include <QString>

// The machine's default locale (LANG of /etc/locale.conf or /etc/default/locale),
// as opposed to the user's own; the user's locale when the machine names none.
QString SystemLocaleName();
