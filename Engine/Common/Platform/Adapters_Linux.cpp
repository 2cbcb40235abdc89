/*
 * Reads the host name, the IPv4 adapters and name lookups from the C library. The three entry
 * points share no state; ResolveIPv4 calls HostName when it gets no name. Each system failure is
 * turned into a last-error value before false is returned, and the lists that getifaddrs and
 * getaddrinfo allocate are freed once the values have been copied out.
 */
#include "Platform/Adapters.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/LastError_Linux.h"

namespace Quenstrel::Platform
{

namespace
{

constexpr uint32_t kErrorHostNotFound = 11001;
constexpr uint32_t kErrorTryAgain = 11002;
constexpr uint32_t kErrorNoData = 11004;

// Finds the record by a linear search or appends a new one, so adapters keep the order of their
// first entry. The reference is valid only until the next append, which may move the vector's
// storage.
AdapterRecord& RecordOf(std::vector<AdapterRecord>& adapters, const char* name)
{
    for (AdapterRecord& record : adapters)
        if (record.name == name)
            return record;
    adapters.push_back(AdapterRecord());
    adapters.back().name = name;
    return adapters.back();
}

}  // namespace

bool ListAdapters(std::vector<AdapterRecord>& adapters)
{
    // Cleared before the system call, so a failure leaves an empty list and not the caller's old
    // one.
    adapters.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        // An interface appears once per family; the link-layer entry comes first and gives it
        // its place even when it has no IPv4 address.
        AdapterRecord& record = RecordOf(adapters, entry->ifa_name);
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_PACKET)
        {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            uint64_t mac = 0;
            // sll_addr holds eight bytes, and a longer stated length must not read past them or
            // shift beyond 64 bits. The address 02:00:5e:10:00:01 becomes 0x0100105E0002.
            const int length = link->sll_halen < 8 ? link->sll_halen : 8;
            for (int i = 0; i < length; ++i)
                mac |= static_cast<uint64_t>(link->sll_addr[i]) << (8 * i);
            record.mac = mac;
        }
        else if (entry->ifa_addr->sa_family == AF_INET)
        {
            AdapterAddress address;
            address.ip = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            address.mask = entry->ifa_netmask
                               ? reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr
                               : 0xFFFFFFFFu;
            record.addresses.push_back(address);
        }
    }
    freeifaddrs(list);
    return true;
}

bool HostName(std::string& name)
{
    char buffer[HOST_NAME_MAX + 1];
    if (gethostname(buffer, sizeof(buffer)) != 0)
    {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // POSIX leaves open whether a name that was cut to fit is terminated.
    buffer[sizeof(buffer) - 1] = 0;
    name = buffer;
    return true;
}

bool ResolveIPv4(const char* name, uint32_t& ip)
{
    // Declared outside the if because name may point into it until getaddrinfo has returned.
    std::string host;
    if (!name || !*name)
    {
        if (!HostName(host))
            return false;
        name = host.c_str();
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo lists the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int status = getaddrinfo(name, nullptr, &hints, &result);
    if (status != 0)
    {
        switch (status)
        {
        case EAI_AGAIN:
            SetLastError(kErrorTryAgain);
            break;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            SetLastError(kErrorNoData);
            break;
        case EAI_SYSTEM:
            SetLastErrorFromSocketErrno(errno);
            break;
        case EAI_MEMORY:
            SetLastErrorFromSocketErrno(ENOMEM);
            break;
        default:
            SetLastError(kErrorHostNotFound);
            break;
        }
        return false;
    }
    bool found = false;
    for (const addrinfo* entry = result; entry; entry = entry->ai_next)
    {
        if (entry->ai_family == AF_INET && entry->ai_addr)
        {
            // Written only on success; a failed lookup leaves the caller's value alone.
            ip = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    if (!found)
        SetLastError(kErrorNoData);
    return found;
}

}  // namespace Quenstrel::Platform
