#pragma once

#include <QString>
#include <memory>

// Dial-up and mobile-broadband connections, as far as the traffic
// notification's hang-up action needs them.
class IDialupConnections
{
public:
    virtual ~IDialupConnections() = default;
    // Why hanging up cannot work on this system; empty when it can. The
    // settings offer the action only when it can.
    virtual QString UnavailableReason() const = 0;
    // Hangs up every active dial-up connection. False when that cannot be
    // done on this system, with the reason in ErrorText (when given).
    virtual bool HangUpConnections(QString* ErrorText) = 0;
};

// The implementation for this system.
std::unique_ptr<IDialupConnections> CreateDialupConnections();
