// cNetworking: the library's networking singleton. Creating it starts networking for the process
// and records the host name and the adapters with their IPv4 addresses and masks; it also keeps
// the set of remote addresses that callers collect. Its statics resolve names, split "host:port"
// texts, fill socket addresses and print addresses.
//
// Conventions of every networking class: IPv4 only; an address is an unsigned int in network
// byte order (its first byte in memory is the first number of the dotted form); a port is an
// int in host byte order. Callers create the instance (Instance()) before their first socket
// operation: the TCP client and server and the UDP sender rely on it and do not check.
//
// Name resolution: an empty name is this host as its host name resolves (often 127.0.1.1, one
// address of the loopback net), not every interface: a server that listens on "" takes that one
// address; "0.0.0.0" listens on all.
//
// Threads: Instance() is safe from any thread; AddRemoteIP and GetRemoteIPs lock. The adapter
// list is built by the constructor; UpdateAdapters must not overlap any reader of Adapters,
// FindAdapter or PrimaryAdapter, and invalidates the pointers they gave out. The statics keep no
// state and may be called from any thread.
#pragma once

#include <cstdint>

#include "Base/Array.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Format.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

class cNetworking;
QUENSTREL_SINGLETON_DECLARE(cNetworking)

namespace NetworkingDetail
{
// cUtils::FmtStr into a buffer of the caller's stack instead of the shared ring: hundreds of
// connection threads log at once, and a ring slot may be reused before its text is copied.
template <typename... Args>
cString FormatText(const char16_t* format, const Args&... args)
{
    char16_t buffer[1024];
    const Platform::FormatArg list[sizeof...(Args) + 1] = {Platform::FormatDetail::Capture(args)..., Platform::FormatArg()};
    Platform::FormatArgs(buffer, sizeof(buffer) / sizeof(buffer[0]), format, list, sizeof...(Args));
    return cString(buffer);
}
}  // namespace NetworkingDetail

// The start-up data: the version of the networking interface, 2.2.
struct sWsaData
{
    unsigned short mVersion = 0x0202;
    unsigned short mHighVersion = 0x0202;
};

// An IPv4 socket address laid out as the system's: family, port (network order), address
// (network order), eight zero bytes.
struct sSockAddrIn
{
    unsigned short mFamily;
    unsigned short mPort;
    unsigned int mAddr;
    unsigned char mZero[8];
};
static_assert(sizeof(sSockAddrIn) == 16, "an IPv4 socket address has 16 bytes");

class QUENSTREL_COMMON_API cNetworking : public tSingleton<cNetworking>
{
public:
    static constexpr unsigned int kNoIP = 0xFFFFFFFFu;
    static constexpr unsigned short kFamilyInet = 2;

    struct sAdapterInfo
    {
        // The interface name, in both fields; the loopback entry has "" and "localhost".
        cString mName;
        cString mDescription;
        // The link-layer address, first byte lowest; 0 in the loopback entry.
        uint64_t mMACAddress = 0;
        // The IPv4 addresses (never 0.0.0.0) and the mask of each, at the same index.
        tArray<unsigned int> mIPs;
        tArray<unsigned int> mMasks;
    };

    const sWsaData& WsaData() const { return mWsaData; }
    const cString& LocalName() const { return mLocalName; }
    // A copy of the list: entry 0 is the loopback entry {"", "localhost", 0, {127.0.0.1},
    // {255.255.255.255}}, then each adapter with at least one IPv4 address.
    tClassArray<sAdapterInfo> Adapters() const { return mAdapters; }
    // Entry 1 when there is one, else the loopback entry; never null.
    const sAdapterInfo* PrimaryAdapter() const { return mPrimaryAdapter; }
    // Reads the adapters again; a failed query leaves the loopback entry alone.
    void UpdateAdapters();
    // The first entry whose description equals the text, ignoring case; null when none.
    const sAdapterInfo* FindAdapter(const cString& pDescription) const;
    // The first entry holding pIP, with pIndex its position in mIPs; null and -1 when none.
    const sAdapterInfo* FindAdapter(unsigned int pIP, int& pIndex) const;

    // Adds pIP to the set unless it is there; the set keeps the order of first addition.
    void AddRemoteIP(unsigned int pIP);
    // Empties pIPs, then appends the whole set in order.
    void GetRemoteIPs(tArray<unsigned int>& pIPs);

    // The first IPv4 address of a host name or dotted form, or kNoIP when it cannot be
    // resolved (255.255.255.255 cannot be told apart from a failure).
    static unsigned int GetIPByName(const cString& pName);
    // Splits "host[:port]" at every colon, trimming blanks from each part: pIP from the first
    // part, pPort from the second (its leading digits after an optional sign, 0 when none) or
    // pDefaultPort without one; later parts are ignored. Both outputs are always written. True
    // when the host resolved and the port lies in 1 to 65535.
    static bool GetIPAndPortByName(const cString& pText, unsigned int& pIP, int& pPort, int pDefaultPort);
    // False, with pAddr untouched, when the name does not resolve.
    static bool ToSockAddrIn(const cString& pName, int pPort, sSockAddrIn& pAddr);
    static void ToSockAddrIn(unsigned int pIP, int pPort, sSockAddrIn& pAddr);
    // "a.b.c.d", the bytes in memory order.
    static cString IPAsString(unsigned int pIP);
    // The dotted form, then ":" and the port unless pPort equals pNoPort.
    static cString IPAndPortAsString(unsigned int pIP, int pPort, int pNoPort);
    // The bits of pIP that pMask keeps, every other bit set.
    static unsigned int BroadcastIP(unsigned int pIP, unsigned int pMask) { return (pIP & pMask) | ~pMask; }

private:
    friend class tSingletonBase<cNetworking>;
    cNetworking();
    ~cNetworking() override;

    sWsaData mWsaData;
    cString mLocalName;
    tClassArray<sAdapterInfo> mAdapters;
    const sAdapterInfo* mPrimaryAdapter = nullptr;
    cCriticalSection mRemoteIPsLock;
    tArray<unsigned int> mRemoteIPs;
};

}  // namespace Quenstrel::Common
