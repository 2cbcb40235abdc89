/*
 * Sends datagrams either straight through DoSendData or by way of cSender, whose thread drains a
 * queue into the same DoSendData. mPeerIP carries the peer's state between the threads: 0 while
 * unresolved, kNoIP for no peer, otherwise the address, with mPeerAddr filled in. Stop ends the
 * thread before it gives up the socket that the thread sends on. mPairedWith records whether that
 * socket is borrowed or owned, which decides how Stop lets go of it.
 */
#include "Networking/UdpSender.h"

#include <cstring>
#include <memory>
#include <utility>

#include "Base/Array.h"
#include "Base/Debug.h"
#include "Base/List.h"
#include "Base/TextManager.h"
#include "Base/Utils.h"
#include "Logging/Logger.h"
#include "Multithreading/CriticalSection.h"
#include "Networking/NetworkingLog.h"
#include "Networking/NetworkingThreads.h"
#include "Multithreading/Event.h"
#include "Multithreading/Thread.h"
#include "Networking/UdpReceiver.h"
#include "Platform/Datagram.h"
#include "Platform/LastError.h"

namespace Quenstrel::Common
{

namespace
{

using NetworkingDetail::LogKey;
using NetworkingDetail::EndThread;

}  // namespace

// The queue of the asynchronous mode. Items carry their destination and are recycled through a
// free list, so a steady stream of datagrams allocates only list nodes, from the lists' pool.
class cUdpSender::cSender : public cThread
{
public:
    struct sItem
    {
        unsigned int mIP;  // 0: the peer
        int mPort;
        tArray<unsigned char> mData;
    };

    explicit cSender(cUdpSender* owner)
        : cThread(owner->mName + u"/Sender", -1), mOwner(owner)
    {
        SetWaitedEvents(&mQueueEvent, nullptr);
    }

    ~cSender() override { FreeAll(); }

    // Copies the datagram, so the caller may reuse its buffer on return. The lock is held only to
    // take a free item and to append the filled one; in between the item is in neither list and
    // belongs to this thread alone, so allocating and copying hold nobody up.
    void Enqueue(const void* data, unsigned size, unsigned ip, int port)
    {
        sItem* item;
        {
            cBlockLocker lock(this);
            item = PopFirst(mFreeItems);
        }
        if (!item)
            item = new sItem;
        item->mIP = ip;
        item->mPort = port;
        item->mData.SetCount(int(size));
        // An empty datagram has no first element to point at, so the copy is skipped; OnEvent
        // passes null for it in the same way.
        if (size)
            std::memcpy(&item->mData[0], data, size);
        cBlockLocker lock(this);
        mQueue.Append(item);
        mQueueEvent.Set();
    }

    // Wakes the thread with nothing queued, so that it resolves the peer.
    void Wake() { mQueueEvent.Set(); }

protected:
    void OnEvent(cEvent* event) override
    {
        if (event != &mQueueEvent)
            return;
        // Resolving comes before draining, so datagrams queued right after Start find the peer's
        // address. A failed lookup leaves kNoIP, not 0, and is therefore not repeated at the next
        // wake-up.
        if (mOwner->mPeerIP.load(std::memory_order_acquire) == 0)
            mOwner->ResolvePeerName();
        // One wake-up empties the whole queue, so several Enqueue calls may share one signal. The
        // state is checked before each item, so a long queue does not hold up termination.
        while (State() != tsTerminating)
        {
            sItem* item;
            {
                cBlockLocker lock(this);
                item = PopFirst(mQueue);
            }
            if (!item)
                break;
            // Sent with no lock held, so callers can go on queuing during the send. The result is
            // dropped, because SendData has already returned 0 for this datagram.
            mOwner->DoSendData(item->mData.Count() ? &item->mData[0] : nullptr, unsigned(item->mData.Count()),
                               item->mIP, item->mPort);
            cBlockLocker lock(this);
            mFreeItems.Append(item);
        }
    }

    void OnTerminate() override { FreeAll(); }

private:
    // The caller must hold the lock. An item is in one list at a time and only once, so removing
    // it by value takes the head. Returns null for an empty list, which ends the callers' loops.
    static sItem* PopFirst(tList<sItem*>& list)
    {
        tListItem<sItem*>* first = list.First();
        if (!first)
            return nullptr;
        sItem* item = first->mValue;
        list.Remove(item);
        return item;
    }

    // Runs at termination and again from the destructor; each pass takes the items out as it
    // deletes them, so none is deleted twice.
    void FreeAll()
    {
        cBlockLocker lock(this);
        while (sItem* item = PopFirst(mQueue))
            delete item;
        while (sItem* item = PopFirst(mFreeItems))
            delete item;
    }

    cUdpSender* mOwner;
    cEvent mQueueEvent;
    tList<sItem*> mFreeItems;
    tList<sItem*> mQueue;  // oldest first
};

cUdpSender::cUdpSender(const cString& pName, bool pAsync) : mName(pName)
{
    if (pAsync)
    {
        mSender = new cSender(this);
        mSender->Resume();
    }
}

cUdpSender::~cUdpSender()
{
    Stop();
    // A sender that never started still has its thread.
    EndThread(std::exchange(mSender, nullptr));
}

bool cUdpSender::Start(const cString& pPeerName, int pPeerPort)
{
    QASSERT(!IsRunning());
    if (IsRunning())
        return false;
    SOCKET socket = Platform::CreateUdpSocket();
    if (!socket)
        return false;
    // Without this option the system refuses datagrams to a broadcast address.
    if (!Platform::SetBroadcast(socket, 1))
    {
        LogKey(llError, u"cUdpSender_CannotSetSocketOptions", static_cast<const char16_t*>(mName),
               cUtils::LastErrorStr(int(Platform::LastError()), nullptr));
        Platform::CloseSocket(socket);
        return false;
    }
    mSocket = socket;
    mPeerName = pPeerName;
    mPeerPort = pPeerPort;
    mPeerIP.store(0, std::memory_order_release);
    // The name and port must be stored before the wake-up, since the sender thread reads them in
    // ResolvePeerName as soon as it runs.
    if (mSender)
        mSender->Wake();
    else
        ResolvePeerName();
    return true;
}

bool cUdpSender::Start(cUdpReceiver* pReceiver)
{
    QASSERT(!IsRunning());
    if (IsRunning())
        return false;
    mPairedWith = pReceiver;
    // Our own reference, taken under the receiver's lock: the receiver's Stop then makes our
    // sends fail instead of letting the descriptor's number pass to a socket or file opened
    // later, and cannot free the handle between our reading and our reference.
    mSocket = pReceiver ? pReceiver->AcquireSocket() : nullptr;
    // kNoIP rather than 0 keeps the sender thread from looking up a name. Each datagram then needs
    // an address of its own; one with pIP 0 is not sent.
    mPeerIP.store(cNetworking::kNoIP, std::memory_order_release);
    return true;
}

void cUdpSender::ResolvePeerName()
{
    if (mPeerName.Length() == 0)
    {
        mPeerIP.store(cNetworking::kNoIP, std::memory_order_release);
        return;
    }
    const char16_t* name = static_cast<const char16_t*>(mPeerName);
    LogKey(llDetail, u"cUdpSender_ResolvingHostName", name);
    const unsigned int ip = cNetworking::GetIPByName(mPeerName);
    if (ip != cNetworking::kNoIP)
        cNetworking::ToSockAddrIn(ip, mPeerPort, mPeerAddr);
    // This release store follows the filling of mPeerAddr and pairs with the acquire load in
    // DoSendData: a thread that sees the address also sees mPeerAddr complete.
    mPeerIP.store(ip, std::memory_order_release);
    if (ip == cNetworking::kNoIP)
        LogKey(llError, u"cUdpSender_CannotResolveHostName", name);
}

int cUdpSender::SendData(const void* pData, unsigned int pSize, unsigned int pIP, int pPort)
{
    QASSERT(IsRunning());
    if (!IsRunning())
        return -1;
    if (mSender)
    {
        mSender->Enqueue(pData, pSize, pIP, pPort);
        return 0;
    }
    return DoSendData(pData, pSize, pIP, pPort);
}

int cUdpSender::DoSendData(const void* pData, unsigned int pSize, unsigned int pIP, int pPort)
{
    if (pIP != 0)
        return Platform::SendTo(mSocket, pData, pSize, pIP, pPort);
    if (mPeerIP.load(std::memory_order_acquire) == cNetworking::kNoIP)
        return 0;
    // For the peer pPort is ignored; the port given to Start applies.
    return Platform::SendTo(mSocket, pData, pSize, mPeerAddr.mAddr, mPeerPort);
}

void cUdpSender::Stop()
{
    if (!IsRunning())
        return;
    // Ended before the socket goes, because DoSendData on that thread uses mSocket without a lock.
    EndThread(std::exchange(mSender, nullptr));
    if (mPairedWith)
    {
        mPairedWith = nullptr;
        Platform::ReleaseSocket(mSocket);
    }
    else
    {
        Platform::CloseSocket(mSocket);
    }
    mSocket = nullptr;
    mPeerName = cString();
    mPeerIP.store(0, std::memory_order_release);
    mPeerPort = 0;
    std::memset(&mPeerAddr, 0, sizeof(mPeerAddr));
}

}  // namespace Quenstrel::Common
