/*
 * Receives UDP datagrams one at a time and passes the non-empty ones to the delegates. Start
 * configures a socket step by step, publishes it in mSocket and sets mReceiveEvent; from then on
 * OnEvent takes one datagram per call until StopLocked resets the event. The receive works on a
 * counted reference to the socket with no lock held, so Stop can close the socket under it and
 * then wait on mReceiveDone. mRun ties a datagram to the Start it was received under.
 */
#include "Networking/UdpReceiver.h"

#include "Base/Debug.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Logging/Logger.h"
#include "Networking/Networking.h"
#include "Networking/NetworkingLog.h"
#include "Networking/NetworkingThreads.h"
#include "Platform/Datagram.h"
#include "Platform/LastError.h"
#include "Timing/Timer.h"

namespace Quenstrel::Common
{

namespace
{

// A receive that ends with either of these codes does not stop the receiver: OnEvent returns and
// the next call receives again.
constexpr uint32_t kErrorInterrupted = 10004;
constexpr uint32_t kErrorReset = 10054;

using NetworkingDetail::LogKey;
using NetworkingDetail::WaitForRelease;

const char16_t* ErrorText()
{
    return cUtils::LastErrorStr(int(Platform::LastError()), nullptr);
}

}  // namespace

// The buffer and the waited event are in place before Resume, because the thread may run from that
// moment on.
cUdpReceiver::cUdpReceiver(const cString& pName) : cThread(pName, -1)
{
    mBuffer.SetCount(BufferSize);
    mBufferData = &mBuffer[0];
    SetWaitedEvents(&mReceiveEvent, nullptr);
    Resume();
}

cUdpReceiver::~cUdpReceiver()
{
    if (mSocket)
        Platform::CloseDatagramSocket(mSocket);
}

bool cUdpReceiver::Start(const cString& pListenName, int pPort, const cString& pGroup, bool pReuseAddress, bool pTimeStamps)
{
    cBlockLocker lock(this);
    QASSERT(!mSocket);
    if (mSocket)
        return false;
    const char16_t* name = static_cast<const char16_t*>(Name());

    // 0 and kNoIP must be kept apart: 0 is a usable listen address, kNoIP a failed lookup.
    mListenIP = pListenName.Length() == 0 ? 0 : cNetworking::GetIPByName(pListenName);
    if (mListenIP == cNetworking::kNoIP)
        return false;
    mListenName = pListenName;
    mListenPort = pPort;
    mMulticastGroup = 0;

    SOCKET socket = Platform::CreateUdpSocket();
    if (!socket)
        return false;
    if (pReuseAddress && !Platform::SetReuseAddress(socket, 1))
    {
        // The error text is taken before FailStart closes the socket, since closing could replace
        // the last error.
        LogKey(llError, u"cUdpReceiver_CannotSetSocketOptions", name, ErrorText());
        return FailStart(socket);
    }
    if (!Platform::Bind(socket, mListenIP, pPort))
    {
        const cString address = cNetworking::IPAndPortAsString(mListenIP, pPort, 0);
        LogKey(llError, u"cUdpReceiver_CannotBindTo", name, static_cast<const char16_t*>(address), ErrorText());
        return FailStart(socket);
    }
    if (!Platform::SetReceiveBufferSize(socket, kSocketBufferSize))
    {
        LogKey(llError, u"cUdpReceiver_CannotSetSocketOptions", name, ErrorText());
        return FailStart(socket);
    }
    if (pGroup.Length() != 0)
    {
        mMulticastGroup = cNetworking::GetIPByName(pGroup);
        if (mMulticastGroup == cNetworking::kNoIP)
            return FailStart(socket);
        const char16_t* group = static_cast<const char16_t*>(pGroup);
        if (mListenIP != 0)
        {
            if (!Platform::JoinMulticastGroup(socket, mMulticastGroup, mListenIP))
            {
                LogKey(llError, u"cUdpReceiver_CannotJoinMulticastGroup", name, group, ErrorText());
                return FailStart(socket);
            }
        }
        else
        {
            const tClassArray<cNetworking::sAdapterInfo> adapters = cNetworking::Instance()->Adapters();
            for (int i = 0; i < adapters.Count(); ++i)
            {
                const tArray<unsigned int>& ips = adapters[i].mIPs;
                for (int j = 0; j < ips.Count(); ++j)
                {
                    if (Platform::JoinMulticastGroup(socket, mMulticastGroup, ips[j]))
                        continue;
                    const cString address = cNetworking::IPAsString(ips[j]);
                    LogKey(llError, u"cUdpReceiver_CannotJoinMulticastGroupOn", name, group,
                           static_cast<const char16_t*>(address), ErrorText());
                    // One failed join fails the whole Start; closing the socket also ends the
                    // memberships already made on other addresses.
                    return FailStart(socket);
                }
            }
        }
    }

    // Written only after every step has succeeded, so a failed Start leaves mSocket null and
    // IsRunning false.
    mSocket = socket;
    // If a Stop and a Start both get in between a receive and its delivery, the datagram carries
    // run 1 while mRun is 2, and OnEvent drops it.
    ++mRun;
    mTimeStamps = pTimeStamps;
    const cString address = cNetworking::IPAndPortAsString(mListenIP, pPort, 0);
    const cString groupText = mMulticastGroup ? cNetworking::IPAsString(mMulticastGroup) : cString();
    LogKey(llInfo, u"cUdpReceiver_ListeningOn", name, static_cast<const char16_t*>(address),
           mMulticastGroup ? u"+" : u"", static_cast<const char16_t*>(groupText));
    mReceiveEvent.Set();
    return true;
}

bool cUdpReceiver::FailStart(SOCKET socket)
{
    Platform::CloseSocket(socket);
    return false;
}

void cUdpReceiver::Stop()
{
    cBlockLocker lock(this);
    StopLocked();
}

void cUdpReceiver::StopLocked()
{
    if (!mSocket)
        return;
    // Ends the receive that blocks on the socket; its thread then drops its own reference.
    // Called on that thread (a delegate), it holds none. A paired sender keeps its reference
    // for as long as it runs: the socket, and with it the port, goes now all the same.
    Platform::CloseDatagramSocket(mSocket);
    mSocket = nullptr;
    // The wait comes after the close, which is what makes a blocked receive return; waiting first
    // could last until a datagram happened to arrive.
    WaitForRelease(this, mReceiveDone);
    mListenName = cString();
    mListenIP = 0;
    mMulticastGroup = 0;
    mReceiveEvent.Reset();
    LogKey(llInfo, u"cUdpReceiver_Stopped", static_cast<const char16_t*>(Name()));
}

bool cUdpReceiver::IsRunning() const
{
    cBlockLocker lock(this);
    return mSocket != nullptr;
}

cUdpReceiver::SOCKET cUdpReceiver::Socket() const
{
    cBlockLocker lock(this);
    return mSocket;
}

cUdpReceiver::SOCKET cUdpReceiver::AcquireSocket() const
{
    cBlockLocker lock(this);
    if (mSocket)
        Platform::AddSocketRef(mSocket);
    return mSocket;
}

// Takes no lock itself, so the caller must hold it, as StopLocked requires. Closing the socket
// lets a blocked receive return, so that the thread can end.
void cUdpReceiver::HelpTerminate()
{
    StopLocked();
}

void cUdpReceiver::OnEvent(cEvent* pEvent)
{
    if (pEvent != &mReceiveEvent)
        return;
    SOCKET socket;
    bool timeStamps;
    unsigned run;
    {
        cBlockLocker lock(this);
        socket = mSocket;
        timeStamps = mTimeStamps;
        run = mRun;
        if (!socket)
            return;
        // Both steps belong under the lock that saw mSocket set: a Stop that comes later finds
        // mReceiveDone reset and waits, and one that came earlier has left no socket to use.
        Platform::AddSocketRef(socket);
        mReceiveDone.Reset();
    }
    uint32_t ip = 0;
    int port = 0;
    // An IPv4 UDP payload is at most 65507 bytes (65535 less 20 for the IP header and 8 for the
    // UDP header), so it fits the 65536-byte buffer whole.
    const int received = Platform::ReceiveFrom(socket, mBufferData, BufferSize, ip, port);
    // Read at once, before releasing the socket or taking the lock can change the last error.
    const uint32_t error = received < 0 ? Platform::LastError() : 0;
    const double time = timeStamps && received > 0 ? cTimer::CurrentTime() : 0.0;
    // Before the lock, which a Stop waiting for this holds.
    Platform::ReleaseSocket(socket);
    mReceiveDone.Set();
    if (received > 0)
    {
        cBlockLocker lock(this);
        // A datagram taken while Stop ran belongs to no running receiver.
        if (mSocket && mRun == run)
        {
            sUdpPacket packet{time, ip, port, mBufferData, unsigned(received)};
            // A delegate may call Stop here: mReceiveDone is already set, so StopLocked does not
            // end up waiting for its own thread.
            mPacketReceivedDelegates.Invoke(this, &packet);
        }
    }
    else if (received < 0)
    {
        if (error != kErrorInterrupted && error != kErrorReset)
        {
            cBlockLocker lock(this);
            if (mSocket && mRun == run)
            {
                // Puts back the receive's own error, because ErrorText reads the last error.
                Platform::SetLastError(error);
                LogKey(llError, u"cUdpReceiver_ReceiveError", static_cast<const char16_t*>(Name()), ErrorText());
                StopLocked();
            }
        }
    }
    // An empty datagram (received == 0) is ignored: any host could send one.
}

}  // namespace Quenstrel::Common
