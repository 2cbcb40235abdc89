#include "EngineLink.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"

using namespace Quenstrel::Common;

static_assert(sizeof(float) == 4 && sizeof(uint32_t) == 4, "engine words are 32 bits");

void EngineLink::Stop()
{
    // The receiver first: its packets (an engine hello among them) send on the sender.
    if (mReceiver)
    {
        mReceiver->TerminateAndWait();
        delete mReceiver;
        mReceiver = nullptr;
    }
    delete mSender;
    mSender = nullptr;
}

void EngineLink::StartChannels(cObject* pTarget, tDataHandler pOnData, tConnectionHandler pOnConnection,
                               const cString& pToEngine, const cString& pFromEngine)
{
    mTarget = pTarget;
    mOnData = pOnData;
    mOnConnection = pOnConnection;
    mToEngine = pToEngine;
    mFromEngine = pFromEngine;
    mSender = OpenSender();
    mReceiver = OpenReceiver();
}

cSharedMemSender* EngineLink::OpenSender()
{
    auto* sender = new cSharedMemSender(u"StreamDeckSender");
    // Ours first: the owed releases are queued before the owner hears that the engine is back.
    sender->mConnectionChangedDelegates.Add(this, &EngineLink::OnConnectionChanged);
    sender->mConnectionChangedDelegates.Add(mTarget, mOnConnection);
    sender->mDataDroppedDelegates.Add(this, &EngineLink::OnDataDropped);
    sender->Start(mToEngine, kMaxPayload);
    return sender;
}

cSharedMemReceiver* EngineLink::OpenReceiver()
{
    auto* receiver = new cSharedMemReceiver(u"StreamDeckReceiver");
    receiver->mDataReceivedDelegates.Add(mTarget, mOnData);
    receiver->Start(mFromEngine, kMaxPayload);
    return receiver;
}

void EngineLink::RetryChannels()
{
    // Opened outside the lock: an open may wait for another process's hold on the file, and no
    // send should wait with it. Only this caller replaces a channel, so the tests below need no
    // lock. A channel is opened again when it could not be made, or when the engine has made
    // its objects anew (the old ones lead nowhere). A sender still connected is not replaced:
    // the engine reads it, and the old one's end would be reported after the new one's start.
    if (mSender && (!mSender->IsRunning() || (!mSender->IsConnected() && mSender->ChannelReplaced())))
    {
        cSharedMemSender* sender = OpenSender();
        if (sender->IsRunning())
        {
            cBlockLocker lock(mChannelLock);
            std::swap(sender, mSender);
        }
        delete sender;
    }
    if (mReceiver && (!mReceiver->IsRunning() || mReceiver->ChannelReplaced()))
    {
        cSharedMemReceiver* receiver = OpenReceiver();
        if (receiver->IsRunning())
        {
            cBlockLocker lock(mChannelLock);
            std::swap(receiver, mReceiver);
        }
        receiver->TerminateAndWait();
        delete receiver;
    }
}

bool EngineLink::IsConnected() const
{
    cBlockLocker lock(mChannelLock);
    return mSender && mSender->IsConnected();
}

void EngineLink::SendHello()
{
    uint32_t words[2] = {pluginHello, kHelloVersion};
    Send(words, 2);
}

void EngineLink::SendDeviceConnected()
{
    uint32_t words[1] = {pluginDeviceConnected};
    Send(words, 1);
}

void EngineLink::SendKey(ePluginMessage pMessage, uint32_t pSlotID)
{
    cBlockLocker lock(mKeyLock);
    auto owed = mOwedReleases.find(pSlotID);
    if (owed != mOwedReleases.end())
    {
        if (pMessage == pluginKeyUp && owed->second < 0)
        {
            // Its press never reached the engine.
            if (++owed->second == 0)
                mOwedReleases.erase(owed);
            return;
        }
        // Before the press, or the engine would take the owed release for this one's.
        if (pMessage == pluginKeyDown && owed->second > 0)
            SendOwedReleases(owed);
    }
    uint32_t words[2] = {pMessage, pSlotID};
    Send(words, 2);
}

void EngineLink::SendOwedReleases(std::map<uint32_t, int>::iterator pSlot)
{
    uint32_t words[2] = {pluginKeyUp, pSlot->first};
    for (int i = 0; i < pSlot->second; ++i)
        Send(words, 2);
    mOwedReleases.erase(pSlot);
}

void EngineLink::OnDataDropped(cSharedMemSender*, const sDroppedData* pData)
{
    sReceivedData packet{pData->mData, pData->mSize};
    sEngineMessage message;
    if (!Decode(packet, message) || message.mWords != 2 || (message.mType != pluginKeyDown && message.mType != pluginKeyUp))
        return;
    cBlockLocker lock(mKeyLock);
    int& owed = mOwedReleases[message.mID];
    owed += message.mType == pluginKeyUp ? 1 : -1;
    if (owed == 0)
        mOwedReleases.erase(message.mID);
}

void EngineLink::OnConnectionChanged(cSharedMemSender*, bool pConnected)
{
    // Called inside the write that found the engine reading again, so the releases queue behind
    // it. A press of an owed slot sent since the drop has taken its releases along already.
    if (!pConnected)
        return;
    cBlockLocker lock(mKeyLock);
    for (auto slot = mOwedReleases.begin(); slot != mOwedReleases.end();)
    {
        auto next = std::next(slot);
        if (slot->second > 0)
            SendOwedReleases(slot);
        slot = next;
    }
}

void EngineLink::SendSliderValue(uint32_t pSliderID, float pValue)
{
    uint32_t words[3] = {pluginSliderValue, pSliderID, FloatBits(pValue)};
    Send(words, 3);
}

void EngineLink::Send(const uint32_t* pWords, int pCount)
{
    unsigned char packet[4 * kMaxWords];
    for (int i = 0; i < pCount; ++i)
        PutWord(packet + 4 * i, pWords[i]);
    const unsigned size = unsigned(pCount) * 4u;
    {
        cBlockLocker lock(mChannelLock);
        if (mSender && mSender->IsRunning())
        {
            mSender->SendData(packet, size, true);
            return;
        }
    }
    // A channel that could not start has nothing to write to: the message is dropped rather than
    // failing the sender's check and ending the program, and counts as the channel's drops do.
    const sDroppedData dropped{packet, size};
    OnDataDropped(nullptr, &dropped);
}

bool EngineLink::Decode(const sReceivedData& pData, sEngineMessage& pMessage)
{
    pMessage = sEngineMessage();
    if (!pData.mData)
        return false;
    pMessage.mWords = pData.mSize / 4;
    if (pMessage.mWords == 0)
        return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(pData.mData);
    pMessage.mType = GetWord(bytes);
    if (pMessage.mWords >= 2)
        pMessage.mID = GetWord(bytes + 4);
    if (pMessage.mWords >= 3)
        pMessage.mValue = GetWord(bytes + 8);
    return true;
}

void EngineLink::PutWord(unsigned char* pOut, uint32_t pWord)
{
    pOut[0] = (unsigned char)(pWord & 0xFF);
    pOut[1] = (unsigned char)((pWord >> 8) & 0xFF);
    pOut[2] = (unsigned char)((pWord >> 16) & 0xFF);
    pOut[3] = (unsigned char)((pWord >> 24) & 0xFF);
}

uint32_t EngineLink::GetWord(const unsigned char* pIn)
{
    return uint32_t(pIn[0]) | (uint32_t(pIn[1]) << 8) | (uint32_t(pIn[2]) << 16) | (uint32_t(pIn[3]) << 24);
}

uint32_t EngineLink::FloatBits(float pValue)
{
    uint32_t bits;
    std::memcpy(&bits, &pValue, sizeof bits);
    return bits;
}

float EngineLink::BitsFloat(uint32_t pBits)
{
    float value;
    std::memcpy(&value, &pBits, sizeof value);
    return value;
}
