/*
 * Turns a failed internal check into an EAssertionFailed exception that carries the unit name, and
 * does nothing when the condition holds.
 */
#include "core/Exceptions.h"

EAssertionFailed::EAssertionFailed(const QString& Unit, const QString& Text)
    : Exception(Text.isEmpty() ? QStringLiteral("Assertion failure (%1)").arg(Unit)
                               : QStringLiteral("Assertion failure (%1): %2").arg(Unit, Text)),
      FUnit(Unit)
{
}

void Assert(bool Condition, const char* Unit, const QString& Text)
{
    if (!Condition)
        throw EAssertionFailed(QString::fromLatin1(Unit), Text);
}
