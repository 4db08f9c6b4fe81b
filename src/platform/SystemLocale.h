#pragma once

#include <QString>

// The machine's default locale (LANG of /etc/locale.conf or /etc/default/locale),
// as opposed to the user's own; the user's locale when the machine names none.
QString SystemLocaleName();

// The locale the user's messages are in: LC_ALL, else LC_MESSAGES, else LANG,
// as the C library chooses it, without codeset or modifier ("pt_BR"). Empty
// for the C and POSIX locales and when none is set.
QString UserMessagesLocaleName();
