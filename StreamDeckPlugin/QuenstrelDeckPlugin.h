// QuenstrelDeckPlugin: the plugin object. It keeps one record per action instance the Stream
// Deck shows and one slot per engine control (513 buttons, 257 sliders), turns Stream Deck
// events into engine messages on "StreamDeckToQuenstrel", takes button states and slider values
// from "QuenstrelToStreamDeck", and shows them on the Stream Deck: button states with blinking
// indicators, dial feedback, composed button images and the Property Inspector's status.
// main builds exactly one and never destroys it; its constructor creates the thread registry
// and the logger, so no other plugin object may exist in the process.
//
// Threads: the Stream Deck handlers run on the connection's thread, OnEngineData on the
// receiver's thread, OnSenderConnectionChanged on the sender's thread and the blink tick on its
// own. All of them share the state under the one lock mLock, which is taken inside a receiver's
// thread lock and never the other way round. A command that fails on one of the plugin's own
// threads (a text the JSON library cannot serialise) is dropped there; on the connection's
// thread it reaches the dispatcher, which drops the event.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Base/Array.h"
#include "Base/Dictionary.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "DeckPluginBase.h"
#include "Multithreading/CriticalSection.h"

namespace Quenstrel::Platform
{
class Image;
}

namespace Quenstrel::Common
{
class cSharedMemSender;
class cSharedMemReceiver;
struct sReceivedData;
}  // namespace Quenstrel::Common

// An engine control. Button slots carry a state word (byte 0 the primary indicator, byte 1 the
// secondary, each 0 off, 1 on, 2 blinking), slider slots a value from 0 to 1.
struct sControlSlot
{
    int mID = 0;
    uint32_t mState = 0;
    float mValue = 0.0f;
    // Contexts of the records bound here, in order of binding.
    Quenstrel::Common::tClassArray<Quenstrel::Common::cAString> mBoundContexts;
};

enum eActionKind
{
    actionButton = 0,
    actionDualButton = 1,
    actionCamera = 2,
    actionPath = 3,
    actionDial = 4,
};

// One action instance on the Stream Deck. Invariant: mSlot is not null exactly when mContext
// is listed once in that slot's mBoundContexts.
struct sActionContext
{
    Quenstrel::Common::cAString mContext;
    Quenstrel::Common::cAString mAction;
    eActionKind mKind = actionButton;
    Quenstrel::Common::cAString mName;
    Quenstrel::Common::cAString mIcon;
    int mCamera = 0;
    int mPathIndex = 0;
    int mButtonID = 0;
    int mLastState = 0;
    int mSliderID = 0;
    float mDefValue = 0.0f;
    float mValueStep = 0.02f;
    float mTapValueStep = 0.05f;
    float mLastValue = 0.0f;
    sControlSlot* mSlot = nullptr;
    bool mInspectorVisible = false;
};

// Plugin to engine; every word is an unsigned 32-bit little-endian number.
enum ePluginMessage : uint32_t
{
    pluginHello = 1,            // 1, 2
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

class QuenstrelDeckPlugin : public Quenstrel::Common::cObject, public DeckPluginBase
{
public:
    static constexpr int kButtonSlots = 513;
    static constexpr int kSliderSlots = 257;

    QuenstrelDeckPlugin();
    ~QuenstrelDeckPlugin() override;
    QuenstrelDeckPlugin(const QuenstrelDeckPlugin&) = delete;
    QuenstrelDeckPlugin& operator=(const QuenstrelDeckPlugin&) = delete;

    void OnKeyDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                   const std::string& pDevice) override;
    void OnKeyUp(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                 const std::string& pDevice) override;
    void OnTouchTap(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                    const std::string& pDevice) override;
    void OnDialRotate(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                      const std::string& pDevice) override;
    void OnDialDown(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                    const std::string& pDevice) override;
    void OnDialUp(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                  const std::string& pDevice) override;
    void OnWillAppear(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                      const std::string& pDevice) override;
    void OnWillDisappear(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                         const std::string& pDevice) override;
    void OnDeviceDidConnect(const std::string& pDevice, const nlohmann::json& pDeviceInfo) override;
    void OnDeviceDidDisconnect(const std::string& pDevice) override;
    void OnPropertyInspectorDidAppear(const std::string& pAction, const std::string& pContext,
                                      const std::string& pDevice) override;
    void OnPropertyInspectorDidDisappear(const std::string& pAction, const std::string& pContext,
                                         const std::string& pDevice) override;
    void OnSendToPlugin(const std::string& pAction, const std::string& pContext, const nlohmann::json& pPayload,
                        const std::string& pDevice) override;

    // Channel handlers, registered at construction; public so that a harness can feed a packet.
    void OnEngineData(Quenstrel::Common::cSharedMemReceiver* pReceiver, const Quenstrel::Common::sReceivedData* pData);
    void OnSenderConnectionChanged(Quenstrel::Common::cSharedMemSender* pSender, bool pConnected);

    // One blink tick: flips the phase and refreshes every record, under mLock. The blink timer
    // calls it every 100 ms.
    void BlinkTick();

    // ---- The rules, free of any state ----

    // Kind, name, camera and path number from an action identifier.
    static void ReadActionIdentifier(const Quenstrel::Common::cAString& pAction, sActionContext& pRecord);
    // The slot ID a record's kind and settings select, in unsigned arithmetic.
    static uint32_t SlotID(const sActionContext& pRecord);
    // The Stream Deck state of a button: bit 0 the primary indicator, bit 1 the secondary.
    static int ButtonState(uint32_t pStateWord, bool pBlinkPhase);
    // {"indicator": v x 100 truncated (saturating), "value": v with three decimals}.
    static nlohmann::json FeedbackPayload(float pValue);
    // True for a name that may stand alone as a file name: no "/", "\", ":" or NUL, not "."
    // or "..". Icon and button names from outside go into image paths only when it holds.
    static bool IsPlainFileName(const Quenstrel::Common::cAString& pName);

    // ---- State, for callers holding mLock ----

    // The record of a context, or null.
    sActionContext* FindContext(const std::string& pContext);
    sControlSlot& ButtonSlot(int pID) { return mButtonSlots[pID]; }
    sControlSlot& SliderSlot(int pID) { return mSliderSlots[pID]; }
    const Quenstrel::Common::cString& ImagesFolder() const { return mImagesFolder; }
    const nlohmann::json& OverlayNames() const { return mOverlayNames; }
    bool BlinkPhase() const { return mBlinkPhase; }

    void BindToSlot(sActionContext& pRecord);
    void UnbindFromSlot(sActionContext& pRecord);
    void RemoveContext(const Quenstrel::Common::cAString& pContext);

    void UpdateDisplay(sActionContext& pRecord, bool pForce);
    void UpdateSlotDisplays(sControlSlot& pSlot);
    void SendInspectorStatus(sActionContext& pRecord, bool pFull);
    // The status payload SendInspectorStatus sends; "Icon-opts" only when pFull.
    nlohmann::json InspectorStatus(const sActionContext& pRecord, bool pFull) const;
    // The settings object of the record's kind (null for cameras).
    static nlohmann::json Settings(const sActionContext& pRecord);

    void ComposeButtonImages(sActionContext& pRecord, const Quenstrel::Common::cAString& pIcon);
    // The data URL of one state's image with the record's current icon.
    std::string ComposeButtonImage(const sActionContext& pRecord, int pState) const;

    void ApplySettings(sActionContext& pRecord, const nlohmann::json& pSettings);
    void SaveSettings(sActionContext& pRecord);

    // The lock over every record and slot.
    const Quenstrel::Common::cCriticalSection& Lock() const { return mLock; }

private:
    class cBlinkTimer;

    // The record's overlay, or an invalid image when it has none or it cannot be read.
    void LoadOverlay(const sActionContext& pRecord, Quenstrel::Platform::Image& pOverlay) const;
    // One state's base image, loaded into pImage (whose pixels it reuses), with the overlay drawn
    // over it, as a data URL.
    std::string ComposeImage(const sActionContext& pRecord, int pState, Quenstrel::Platform::Image& pImage,
                             const Quenstrel::Platform::Image& pOverlay) const;

    // A record whose settings name no slot takes the lowest free one of pSlots (its number goes
    // to pID and into its settings); with none free it stays unbound.
    void BindToLowestFreeSlot(sActionContext& pRecord, const sControlSlot* pSlots, int pCount, int& pID);

    // Queues one engine message of pCount words; dropped when the channel did not start.
    void SendToEngine(const uint32_t* pWords, int pCount);
    void SendSliderValue(const sControlSlot& pSlot, float pValue);
    // A key press or release of a bound record to the engine; the key then shows the record's
    // last state again. Unknown and unbound contexts send nothing.
    void SendKey(ePluginMessage pMessage, const std::string& pContext);

    Quenstrel::Common::cSharedMemSender* mSender = nullptr;
    Quenstrel::Common::cSharedMemReceiver* mReceiver = nullptr;
    Quenstrel::Common::cString mImagesFolder;
    nlohmann::json mOverlayNames;
    Quenstrel::Common::cCriticalSection mLock;
    sControlSlot mButtonSlots[kButtonSlots];
    sControlSlot mSliderSlots[kSliderSlots];
    Quenstrel::Common::tDictionary<Quenstrel::Common::cAString, sActionContext, 255, Quenstrel::Common::cAllocator>
        mContexts;
    cBlinkTimer* mBlinkTimer = nullptr;
    bool mBlinkPhase = false;
};
