/*
 * Feeds tables of sample values to three free functions that turn what a capture library reports
 * into a device list: one tidies a description, one picks an interface's address, one decides
 * whether a device is offered. The functions share no state, so the cases can run in any order.
 */
#include "helper/PcapCapture.h"

#include "Frames.h"

#include <gtest/gtest.h>

TEST(PcapDevices, DescriptionsLoseTheLibrarysWording)
{
    // Matching ignores case. The scheduler phrase goes but the spaces around it stay, hence the
    // two trailing blanks after NetXtreme. The suffix needs text before it: a bare "on local host"
    // is kept.
    const struct
    {
        const char* Desc;
        const char* Expected;
    } Cases[] = {
        {"Network adapter 'Intel(R) PRO/1000' on local host", "Intel(R) PRO/1000"},
        {"NETWORK ADAPTER 'Realtek PCIe' ON LOCAL HOST", "Realtek PCIe"},
        {"network adapter eth0 on local host", "eth0"},
        {"Broadcom NetXtreme (Microsoft's Packet Scheduler) ", "Broadcom NetXtreme  "},
        {"A (MICROSOFT'S PACKET SCHEDULER)(microsoft's packet scheduler)B", "A B"},
        {"Wireless adapter on local host", "Wireless adapter"},
        {"Network adapter ", ""},
        {"Network adapter '", ""},
        {"on local host", "on local host"},
        {"Linux netfilter log (NFLOG) interface", "Linux netfilter log (NFLOG) interface"},
        {"", ""},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(CleanDescription(Case.Desc), Case.Expected) << Case.Desc;
}

TEST(PcapDevices, InterfaceAddressIsTheFirstIPv4ElseTheLastIPv6)
{
    // IPv4 wins wherever it stands in the list; an empty list gives a default address.
    EXPECT_EQ(InterfaceAddress({Addr("::1"), Addr("10.0.0.5"), Addr("10.0.0.6")}),
              Addr("10.0.0.5"));
    EXPECT_EQ(InterfaceAddress({Addr("2001:db8::1"), Addr("fe80::1")}), Addr("fe80::1"));
    EXPECT_EQ(InterfaceAddress({Addr("fe80::1"), Addr("192.0.2.1"), Addr("2001:db8::1")}),
              Addr("192.0.2.1"));
    EXPECT_EQ(InterfaceAddress({}), TIPAddr());
}

TEST(PcapDevices, PseudoDevicesAndLoopbackAreNotOffered)
{
    // "any" and "nflog" must match the whole name, so "anyhost" and "nflog0" are still offered.
    const struct
    {
        const char* Name;
        bool Loopback;
        bool Offered;
    } Cases[] = {
        {"eth0", false, true},
        {"wlp2s0", false, true},
        {"veth1", false, true},
        {"lo", true, false},
        {"any", false, false},
        {"nflog", false, false},
        {"nfqueue", false, false},
        {"dbus-system", false, false},
        {"dbus-session", false, false},
        {"usbmon0", false, false},
        {"usbmon1", false, false},
        {"bluetooth0", false, false},
        {"bluetooth-monitor", false, false},
        {"anyhost", false, true},
        {"nflog0", false, true},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(IsCaptureDevice(Case.Name, Case.Loopback), Case.Offered) << Case.Name;
}
