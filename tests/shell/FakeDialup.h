#pragma once

#include "platform/Dialup.h"

#include <QString>
#include <QStringList>

#include <memory>

// A phone book of the test's own in place of NetworkManager's, installed for
// as long as this object lives. Every call that changes something is noted in
// Calls ("dial Home", "edit Home", "hangup Home", "hangup all"); a dialled
// entry counts as connected at once.
class TFakeDialup final
{
public:
    struct TState
    {
        QString Unavailable;
        QStringList Entries;
        QStringList Connected;
        QStringList Calls;
        QString Failure; // when set, every call that changes something fails with it
    };

    TFakeDialup()
    {
        SetDialupConnectionsFactory(
            [State = FState] { return std::make_unique<TConnections>(State); });
    }
    ~TFakeDialup() { SetDialupConnectionsFactory({}); }
    TFakeDialup(const TFakeDialup&) = delete;
    TFakeDialup& operator=(const TFakeDialup&) = delete;

    TState* operator->() { return FState.get(); }

private:
    class TConnections final : public IDialupConnections
    {
    public:
        explicit TConnections(std::shared_ptr<TState> State) : S(std::move(State)) {}

        QString UnavailableReason() const override { return S->Unavailable; }
        bool HangUpConnections(QString* ErrorText) override
        {
            return Change(QStringLiteral("hangup all"), ErrorText) && (S->Connected.clear(), true);
        }
        bool HangUpConnection(const QString& Name, QString* ErrorText) override
        {
            return Change(QStringLiteral("hangup ") + Name, ErrorText) &&
                   (S->Connected.removeAll(Name), true);
        }
        QStringList ListPhonebookEntries(QString* ErrorText) override
        {
            if (ErrorText)
                *ErrorText = S->Unavailable;
            return S->Unavailable.isEmpty() ? S->Entries : QStringList();
        }
        QStringList ConnectedEntries() override { return S->Connected; }
        TDialState EntryState(const QString& Name) override
        {
            return S->Connected.contains(Name) ? TDialState::dsConnected
                                               : TDialState::dsDisconnected;
        }
        bool DialEntry(const QString& Name, QString* ErrorText) override
        {
            if (!Change(QStringLiteral("dial ") + Name, ErrorText))
                return false;
            if (!S->Connected.contains(Name))
                S->Connected << Name;
            return true;
        }
        bool EditEntry(const QString& Name, QString* ErrorText) override
        {
            return Change(QStringLiteral("edit ") + Name, ErrorText);
        }

    private:
        bool Change(const QString& Call, QString* ErrorText)
        {
            S->Calls << Call;
            if (S->Failure.isEmpty())
                return true;
            if (ErrorText)
                *ErrorText = S->Failure;
            return false;
        }

        std::shared_ptr<TState> S;
    };

    std::shared_ptr<TState> FState = std::make_shared<TState>();
};
