// EngineLink: the plugin's side of the engine wire protocol. It owns the two shared-memory
// channels, "StreamDeckToQuenstrel" to the engine and "QuenstrelToStreamDeck" from it, encodes the
// plugin's messages and decodes the engine's. Every message is a packet of unsigned 32-bit
// little-endian words, the first the message type; a value word holds a float's bits.
//
// Threads: Start and the destructor belong to the owner's thread. The sends may come from any
// thread and never wait: a packet is written at once when the channel is connected, nothing is
// queued and the engine has freed the slot, and is otherwise queued for the sender's own thread;
// either way packets reach the engine in the order of the sends.
// The owner's handlers run on the channels' threads (see QuenstrelDeckPlugin).
//
// A stalled engine makes the channel drop packets (a failed write and all queued behind it), so
// no press is left open there: a key release dropped after its press got through is sent again
// once the engine reads again, or before the next press of that slot if that comes first; a
// release whose press was dropped is not sent at all. Presses and releases are counted per slot,
// so two keys on one slot are matched as well.
#pragma once

#include <cstdint>
#include <map>

#include "Base/Object.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"

namespace Quenstrel::Common
{
class cSharedMemSender;
class cSharedMemReceiver;
struct sReceivedData;
struct sDroppedData;
}  // namespace Quenstrel::Common

// Plugin to engine.
enum ePluginMessage : uint32_t
{
    pluginHello = 1,            // 1, hello version
    pluginDeviceConnected = 2,  // 2
    pluginKeyDown = 3,          // 3, slot ID
    pluginKeyUp = 4,            // 4, slot ID
    pluginSliderValue = 5,      // 5, slider ID, value (float bits)
};

// Engine to plugin.
enum eEngineMessage : uint32_t
{
    engineHello = 1,        // 1 and anything after it
    engineButtonState = 2,  // 2, button ID, state word
    engineSliderValue = 3,  // 3, slider ID, value (float bits)
};

// A decoded engine packet: its type, its number of whole words and the two words after the type
// (0 where the packet is shorter).
struct sEngineMessage
{
    uint32_t mType = 0;
    uint32_t mWords = 0;
    uint32_t mID = 0;
    uint32_t mValue = 0;
};

// A cObject only to receive the sender's delegates.
class EngineLink : public Quenstrel::Common::cObject
{
public:
    // The protocol version the plugin answers the engine's hello with.
    static constexpr uint32_t kHelloVersion = 2;
    // The largest packet either channel carries, in bytes.
    static constexpr unsigned kMaxPayload = 100;
    static constexpr const char16_t* kToEngineChannel = u"StreamDeckToQuenstrel";
    static constexpr const char16_t* kFromEngineChannel = u"QuenstrelToStreamDeck";

    using tDataHandler = void (Quenstrel::Common::cObject::*)(Quenstrel::Common::cSharedMemReceiver*,
                                                              const Quenstrel::Common::sReceivedData*);
    using tConnectionHandler = void (Quenstrel::Common::cObject::*)(Quenstrel::Common::cSharedMemSender*, bool);

    EngineLink() = default;
    ~EngineLink() override { Stop(); }
    EngineLink(const EngineLink&) = delete;
    EngineLink& operator=(const EngineLink&) = delete;

    // Opens both channels, with pTarget's handlers for the engine's packets and for the sender's
    // connection changes. A channel that cannot be made (its file in the way, or held by another
    // process) stays closed until RetryChannels opens it: what would go out on it is dropped.
    template <class T>
    void Start(T* pTarget, void (T::*pOnData)(Quenstrel::Common::cSharedMemReceiver*,
                                             const Quenstrel::Common::sReceivedData*),
               void (T::*pOnConnection)(Quenstrel::Common::cSharedMemSender*, bool),
               const Quenstrel::Common::cString& pToEngine, const Quenstrel::Common::cString& pFromEngine)
    {
        StartChannels(static_cast<Quenstrel::Common::cObject*>(pTarget), static_cast<tDataHandler>(pOnData),
                      static_cast<tConnectionHandler>(pOnConnection), pToEngine, pFromEngine);
    }

    // Closes both channels and waits for their threads; the sender reports a lost connection
    // first when it had one, so the owner must still be whole. Nothing is sent afterwards.
    void Stop();

    // Opens again each channel that could not be made, or whose objects the engine has made
    // anew, as the owner's tick calls it (from one thread): the channel comes up once nothing is
    // in its way, on the engine's new objects.
    void RetryChannels();

    // The engine consumed the last packet in time.
    bool IsConnected() const;

    void SendHello();
    void SendDeviceConnected();
    // pMessage is pluginKeyDown or pluginKeyUp. A press first sends the releases owed to its
    // slot; a release whose press was dropped sends nothing.
    void SendKey(ePluginMessage pMessage, uint32_t pSlotID);
    void SendSliderValue(uint32_t pSliderID, float pValue);

    // False for a packet without a whole word; the rest of a word at the end is ignored.
    static bool Decode(const Quenstrel::Common::sReceivedData& pData, sEngineMessage& pMessage);
    static void PutWord(unsigned char* pOut, uint32_t pWord);
    static uint32_t GetWord(const unsigned char* pIn);
    static uint32_t FloatBits(float pValue);
    static float BitsFloat(uint32_t pBits);

private:
    static constexpr int kMaxWords = 3;

    void StartChannels(Quenstrel::Common::cObject* pTarget, tDataHandler pOnData, tConnectionHandler pOnConnection,
                       const Quenstrel::Common::cString& pToEngine, const Quenstrel::Common::cString& pFromEngine);
    // A channel with its handlers, started or not.
    Quenstrel::Common::cSharedMemSender* OpenSender();
    Quenstrel::Common::cSharedMemReceiver* OpenReceiver();
    // Queues one message; dropped when the channel did not start.
    void Send(const uint32_t* pWords, int pCount);
    // Sends the releases owed to the slot, under mKeyLock.
    void SendOwedReleases(std::map<uint32_t, int>::iterator pSlot);
    // On the sender's thread.
    void OnDataDropped(Quenstrel::Common::cSharedMemSender* pSender, const Quenstrel::Common::sDroppedData* pData);
    void OnConnectionChanged(Quenstrel::Common::cSharedMemSender* pSender, bool pConnected);

    Quenstrel::Common::cObject* mTarget = nullptr;
    tDataHandler mOnData = nullptr;
    tConnectionHandler mOnConnection = nullptr;
    Quenstrel::Common::cString mToEngine;
    Quenstrel::Common::cString mFromEngine;
    Quenstrel::Common::cSharedMemSender* mSender = nullptr;
    Quenstrel::Common::cSharedMemReceiver* mReceiver = nullptr;
    // Held while the sender is used (a message, its state) and while RetryChannels puts a channel
    // in place.
    Quenstrel::Common::cCriticalSection mChannelLock;
    // Held while a key message is sent and while a drop is counted, so that a send and the
    // report of a drop it follows are seen in one order.
    Quenstrel::Common::cCriticalSection mKeyLock;
    // Per slot, dropped releases minus dropped presses, less what was made up since: above 0,
    // releases the engine is owed; below 0, releases to withhold. Slots at 0 are not kept.
    std::map<uint32_t, int> mOwedReleases;
};
