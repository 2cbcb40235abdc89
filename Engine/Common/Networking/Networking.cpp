/*
 * Builds the adapter table and turns host texts into socket addresses and back. The constructor
 * starts networking, reads the host name, then fills the table through UpdateAdapters, which the
 * lookups scan in order. The text helpers all go through GetIPByName, so kNoIP is their common
 * sign of failure. Only the remote address set is locked; the table relies on callers not reading
 * it during an update.
 */
#include "Networking/Networking.h"

#include <string>
#include <vector>

#include "Base/Debug.h"
#include "Base/Utils.h"
#include "Platform/Adapters.h"
#include "Platform/Socket.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cNetworking)

namespace
{

constexpr unsigned int kLoopbackIP = 0x0100007Fu;  // 127.0.0.1 in network order
constexpr int kMaxPort = 65535;

cString FromAnsi(const std::string& text)
{
    return cString(0, text.c_str(), int(text.size()), 0);
}

// One colon-separated part, trimmed of white space on both sides.
cString TrimmedPart(const cString& text, int from, int to)
{
    // Both loops stop where the bounds meet, so a part of blanks alone becomes an empty text,
    // which as a host means this machine.
    while (from < to && Platform::IsSpace(text[from]))
        ++from;
    while (to > from && Platform::IsSpace(text[to - 1]))
        --to;
    return text.SubStr(from, to - from);
}

}  // namespace

cNetworking::cNetworking()
{
    Platform::StartNetworking();
    std::string name;
    const bool named = Platform::HostName(name);
    if (!named)
        cDebug::Assert(u"!gethostname(s, MAX_PATH)", u"" __FILE__, __LINE__, nullptr);
    mLocalName = FromAnsi(name);
    UpdateAdapters();
}

cNetworking::~cNetworking() = default;

void cNetworking::UpdateAdapters()
{
    mAdapters.Clear();
    // Cleared along with the list, since it points into the list's storage.
    mPrimaryAdapter = nullptr;
    sAdapterInfo loopback;
    loopback.mDescription = u"localhost";
    loopback.mIPs.Append(kLoopbackIP);
    loopback.mMasks.Append(0xFFFFFFFFu);
    mAdapters.Append(loopback);

    std::vector<Platform::AdapterRecord> records;
    if (Platform::ListAdapters(records))
    {
        for (const Platform::AdapterRecord& record : records)
        {
            sAdapterInfo info;
            info.mName = FromAnsi(record.name);
            info.mDescription = info.mName;
            info.mMACAddress = record.mac;
            for (const Platform::AdapterAddress& address : record.addresses)
            {
                // Skips the mask together with the address, which keeps both arrays in step. An
                // adapter left with no address is not listed.
                if (address.ip == 0)
                    continue;
                info.mIPs.Append(address.ip);
                info.mMasks.Append(address.mask);
            }
            if (info.mIPs.Count() > 0)
                mAdapters.Append(info);
        }
    }
    // Set only after the last Append, because a growing array may move its entries and leave an
    // earlier pointer dangling.
    mPrimaryAdapter = &mAdapters[mAdapters.Count() >= 2 ? 1 : 0];
}

const cNetworking::sAdapterInfo* cNetworking::FindAdapter(const cString& pDescription) const
{
    for (int i = 0; i < mAdapters.Count(); ++i)
        if (mAdapters[i].mDescription.Compare(pDescription) == 0)
            return &mAdapters[i];
    return nullptr;
}

const cNetworking::sAdapterInfo* cNetworking::FindAdapter(unsigned int pIP, int& pIndex) const
{
    for (int i = 0; i < mAdapters.Count(); ++i)
    {
        const tArray<unsigned int>& ips = mAdapters[i].mIPs;
        for (int j = 0; j < ips.Count(); ++j)
        {
            if (ips[j] == pIP)
            {
                pIndex = j;
                return &mAdapters[i];
            }
        }
    }
    pIndex = -1;
    return nullptr;
}

void cNetworking::AddRemoteIP(unsigned int pIP)
{
    // One lock spans the test and the append; otherwise two threads could both miss the same
    // address and add it twice.
    cBlockLocker lock(mRemoteIPsLock);
    if (!mRemoteIPs.Contains(pIP))
        mRemoteIPs.Append(pIP);
}

void cNetworking::GetRemoteIPs(tArray<unsigned int>& pIPs)
{
    pIPs.Clear();
    cBlockLocker lock(mRemoteIPsLock);
    pIPs.Append(mRemoteIPs);
}

unsigned int cNetworking::GetIPByName(const cString& pName)
{
    const cAString name = pName.AsAnsi();
    uint32_t ip = 0;
    if (!Platform::ResolveIPv4(name, ip))
        return kNoIP;
    return ip;
}

bool cNetworking::GetIPAndPortByName(const cString& pText, unsigned int& pIP, int& pPort, int pDefaultPort)
{
    const int first = pText.Find(u":");
    const int hostEnd = first < 0 ? pText.Length() : first;
    pIP = GetIPByName(TrimmedPart(pText, 0, hostEnd));
    if (first < 0)
    {
        // The default passes the same range check below, so a default of 0 makes the result false
        // even when the host resolved.
        pPort = pDefaultPort;
    }
    else
    {
        const int second = pText.Find(u":", first + 1);
        const cString port = TrimmedPart(pText, first + 1, second < 0 ? pText.Length() : second);
        pPort = Platform::ToInt(static_cast<const char16_t*>(port));
    }
    // A port past 65535 would wrap when stored in 16 bits and reach another port.
    return pIP != kNoIP && pPort > 0 && pPort <= kMaxPort;
}

bool cNetworking::ToSockAddrIn(const cString& pName, int pPort, sSockAddrIn& pAddr)
{
    const unsigned int ip = GetIPByName(pName);
    if (ip == kNoIP)
        return false;
    ToSockAddrIn(ip, pPort, pAddr);
    return true;
}

void cNetworking::ToSockAddrIn(unsigned int pIP, int pPort, sSockAddrIn& pAddr)
{
    // Zeroes the whole structure first, including the eight padding bytes that are not set below.
    pAddr = sSockAddrIn();
    pAddr.mFamily = kFamilyInet;
    // The cast keeps the low 16 bits, so the port's range must be checked beforehand. Port 80,
    // 0x0050, is stored as 0x5000.
    pAddr.mPort = cUtils::RevEndian(static_cast<uint16_t>(pPort));
    pAddr.mAddr = pIP;
}

cString cNetworking::IPAsString(unsigned int pIP)
{
    return NetworkingDetail::FormatText(u"%u.%u.%u.%u", pIP & 0xFF, (pIP >> 8) & 0xFF, (pIP >> 16) & 0xFF, pIP >> 24);
}

cString cNetworking::IPAndPortAsString(unsigned int pIP, int pPort, int pNoPort)
{
    const cString ip = IPAsString(pIP);
    if (pPort == pNoPort)
        return ip;
    // The named local keeps the characters alive while the formatter reads them through the raw
    // pointer.
    return NetworkingDetail::FormatText(u"%s:%u", static_cast<const char16_t*>(ip), static_cast<unsigned>(pPort));
}

}  // namespace Quenstrel::Common
