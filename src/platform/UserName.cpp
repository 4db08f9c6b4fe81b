/*
 * Looks up the effective user id in the password database, using a buffer of its own.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

QString LoggedOnUserName()
{
    long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> Buffer(Size > 0 ? static_cast<size_t>(Size) : 16384);
    passwd Entry{};
    passwd* Found = nullptr;
    // An id without an entry returns 0 but leaves Found null, hence both tests.
    if (getpwuid_r(geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found) != 0 || !Found)
        return QString();
    return QString::fromLocal8Bit(Found->pw_name);
}
