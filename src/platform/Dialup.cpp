#include "platform/Dialup.h"

#include "core/Translation.h"

namespace {

// Until the connections are reached through NetworkManager nothing can be
// hung up; saying so is better than a hang-up that silently does nothing.
class TNoDialupConnections final : public IDialupConnections
{
public:
    QString UnavailableReason() const override
    {
        return Tr("Hanging up dial-up connections is not available on this system");
    }
    bool HangUpConnections(QString* ErrorText) override
    {
        if (ErrorText)
            *ErrorText = UnavailableReason();
        return false;
    }
};

} // namespace

std::unique_ptr<IDialupConnections> CreateDialupConnections()
{
    return std::make_unique<TNoDialupConnections>();
}
