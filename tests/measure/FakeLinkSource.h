#pragma once

// A link table the test controls, for the adapter list and the sampling loop.

#include "measure/LinkSource.h"

#include <QList>
#include <functional>
#include <utility>

// The links a test wants the system to have; the list reads them through it.
class TFakeLinkSource final : public ILinkSource
{
public:
    QList<TLinkInfo> Links;
    bool Fail = false;
    bool CanArm = true;
    bool Armed = false;
    bool Changed = false;
    int AddressReads = 0;
    std::uint32_t RouterAddr = 0;
    THWAddress8 RouterMac{};

    // Runs before each reading: lets a test change the links the way the
    // kernel would while the reading is under way.
    std::function<void()> OnRead;

    bool ReadLinks(QList<TLinkInfo>& Result, bool WithAddresses) override
    {
        if (OnRead)
            OnRead();
        if (Fail)
            return false;
        Result = Links;
        if (WithAddresses)
            ++AddressReads;
        else
            for (TLinkInfo& Link : Result)
                Link.IPv4.clear();
        return true;
    }
    bool ReadLink(const QString& Name, TLinkInfo& Result) override
    {
        if (OnRead)
            OnRead();
        for (const TLinkInfo& Link : std::as_const(Links))
            if (!Fail && Link.Name == Name) {
                Result = Link;
                return true;
            }
        return false;
    }
    bool LookupHwAddress(std::uint32_t IPv4, THWAddress8& HwAddress) override
    {
        if (IPv4 != RouterAddr)
            return false;
        HwAddress = RouterMac;
        return true;
    }
    bool ArmChangeNotification() override { return Armed = CanArm; }
    bool ChangeNotificationArmed() const override { return Armed; }
    bool PollChange() override { return std::exchange(Changed, false); }
};

inline TLinkInfo Link(const char* Name, std::uint32_t Index, TLinkKind Kind, bool Hardware,
                      std::uint64_t In, std::uint64_t Out, TIPAddrList IPv4 = {}, bool Up = true)
{
    TLinkInfo Info;
    Info.Name = QString::fromLatin1(Name);
    Info.Index = Index;
    Info.Kind = Kind;
    Info.Hardware = Hardware;
    Info.Operational = Up;
    Info.HwAddress = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(Index), 0, 0};
    Info.InOctets = In;
    Info.OutOctets = Out;
    Info.IPv4 = std::move(IPv4);
    return Info;
}
