// The machine's network identity for cNetworking: its host name, its adapters with their IPv4
// addresses, and name resolution to one IPv4 address. Addresses are 32-bit values in network
// byte order, as in Socket.h.
//
// Thread-safe: nothing is kept between calls; each call reads the system afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

struct AdapterAddress
{
    uint32_t ip;
    uint32_t mask;
};

struct AdapterRecord
{
    // The interface name ("eth0"), 8-bit in the system's encoding.
    std::string name;
    // The hardware address of the link layer, its first byte in the lowest 8 bits; 0 for an
    // interface without one.
    uint64_t mac = 0;
    // The interface's IPv4 addresses in the system's order.
    std::vector<AdapterAddress> addresses;
};

// Every interface but the loopback ones, in the system's order, each with its IPv4 addresses
// (possibly none). False, with the last error set, when the system cannot list them.
QUENSTREL_COMMON_API bool ListAdapters(std::vector<AdapterRecord>& adapters);

// The host name, 8-bit. False with the last error set.
QUENSTREL_COMMON_API bool HostName(std::string& name);

// The first IPv4 address of name (a host name or a dotted form). An empty name stands for this
// host, as its host name resolves (often 127.0.1.1). False with the last error set: 11001 for a
// name that does not exist, 11002 when the resolver could not answer now.
QUENSTREL_COMMON_API bool ResolveIPv4(const char* name, uint32_t& ip);

}  // namespace Quenstrel::Platform
