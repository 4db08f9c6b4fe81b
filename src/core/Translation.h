#pragma once

#include "core/Language.h"

#include <QString>

// Every text shown to a person passes through the translation table at the
// point of use, the English text being the key and the fallback. Texts with
// placeholders go through FormatItem instead, which fills them safely.
inline QString Tr(const char* English)
{
    return Language().GetItemName(QString::fromUtf8(English));
}
