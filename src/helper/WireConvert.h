/*
 * Addresses are copied byte for byte in both directions, with no change of byte order; a family
 * number of 4 or 6 tells how many bytes count.
 */
#pragma once

#include "core/IPUtil.h"
#include "helper/HelperProtocol.h"

#include <cstring>

// Addresses between the program's form and the helper's wire form.
inline HelperApi::TWireAddr ToWire(const TIPAddr& Addr)
{
    HelperApi::TWireAddr W;
    W.Family = Addr.Ver == atIPv6 ? 6 : 4;
    std::memcpy(W.Bytes, Addr.Data(), static_cast<std::size_t>(Addr.Size()));
    return W;
}

inline TIPAddr FromWire(const HelperApi::TWireAddr& W)
{
    // Any family other than 6 is read as IPv4.
    if (W.Family == 6) {
        std::array<std::uint8_t, 16> Bytes{};
        std::memcpy(Bytes.data(), W.Bytes, 16);
        return TIPAddr(Bytes);
    }
    std::uint32_t V4;
    std::memcpy(&V4, W.Bytes, 4);
    return TIPAddr(V4);
}
