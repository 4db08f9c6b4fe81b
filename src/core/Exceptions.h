#pragma once

#include <QString>
#include <stdexcept>

// Every failure of the program is an exception carrying a message text; it is
// caught at the user-interface boundary or at the top of a worker.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString& Message)
        : std::runtime_error(Message.toStdString()), FMessage(Message)
    {
    }
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};

// Text that cannot be read as the value asked for.
class EConvertError final : public Exception
{
public:
    using Exception::Exception;
};

// A programming error found by an internal consistency check; the message
// names the unit that found it.
class EAssertionFailed final : public Exception
{
public:
    EAssertionFailed(const QString& Unit, const QString& Text);
    const QString& Unit() const noexcept { return FUnit; }

private:
    QString FUnit;
};

// Raises EAssertionFailed naming Unit when Condition is false.
void Assert(bool Condition, const char* Unit, const QString& Text = QString());
