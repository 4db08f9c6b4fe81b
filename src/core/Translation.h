#pragma once

#include <QString>

// Every text shown to a person passes through the translation table at the
// point of use, the English text being the key and the fallback. Only the
// English table exists so far.
inline QString Tr(const char* English)
{
    return QString::fromUtf8(English);
}
