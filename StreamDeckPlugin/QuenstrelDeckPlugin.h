// QuenstrelDeckPlugin: the plugin object. It keeps one record per action instance the Stream
// Deck shows and one slot per engine control (ActionRecords), turns Stream Deck events into
// engine messages on "StreamDeckToQuenstrel" (EngineLink), takes button states and slider values
// from "QuenstrelToStreamDeck", and shows them on the Stream Deck: button states with blinking
// indicators, dial feedback and the Property Inspector's status (DeckDisplay), and composed
// button images (ButtonImages); the rules without state are ActionRules. main builds exactly one
// and never destroys it; a test may build and destroy one after another. The constructor
// creates the thread registry and the logger when they do not exist yet.
//
// Threads: the Stream Deck handlers run on the connection's thread, OnEngineData on the
// receiver's thread, OnSenderConnectionChanged on the sender's thread and the blink tick on its
// own. All of them share the state under the one lock mLock, which is taken inside a receiver's
// thread lock and never the other way round. A command that fails on one of the plugin's own
// threads (a text the JSON library cannot serialise) is dropped there; on the connection's
// thread it reaches the dispatcher, which drops the event. The destructor stops every thread
// of the plugin before anything goes; it must not run while a handler does.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ActionRecords.h"
#include "ActionRules.h"
#include "Base/Object.h"
#include "Base/String.h"
#include "ButtonImages.h"
#include "DeckDisplay.h"
#include "DeckPluginBase.h"
#include "EngineLink.h"
#include "Multithreading/CriticalSection.h"

// How a plugin object is built; the defaults are the program's.
struct sPluginOptions
{
    // Without it nothing ticks but the caller, through BlinkTick.
    bool mBlinkThread = true;
    // Empty: the program's folder followed by "\..\images", made absolute.
    Quenstrel::Common::cString mImagesFolder;
    Quenstrel::Common::cString mToEngineChannel = EngineLink::kToEngineChannel;
    Quenstrel::Common::cString mFromEngineChannel = EngineLink::kFromEngineChannel;
};

class QuenstrelDeckPlugin : public Quenstrel::Common::cObject, public DeckPluginBase
{
public:
    static constexpr int kButtonSlots = ActionRecords::kButtonSlots;
    static constexpr int kSliderSlots = ActionRecords::kSliderSlots;
    static constexpr unsigned kBlinkPeriodMs = 100;

    QuenstrelDeckPlugin();
    explicit QuenstrelDeckPlugin(const sPluginOptions& pOptions);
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

    // ---- The rules, free of any state (see ActionRules and ButtonImages) ----

    static void ReadActionIdentifier(const Quenstrel::Common::cAString& pAction, sActionContext& pRecord)
    {
        ActionRules::ReadActionIdentifier(pAction, pRecord);
    }
    static uint32_t SlotID(const sActionContext& pRecord) { return ActionRules::SlotID(pRecord); }
    static int ButtonState(uint32_t pStateWord, bool pBlinkPhase)
    {
        return ActionRules::ButtonState(pStateWord, pBlinkPhase);
    }
    static nlohmann::json FeedbackPayload(float pValue) { return ActionRules::FeedbackPayload(pValue); }
    static bool IsPlainFileName(const Quenstrel::Common::cAString& pName)
    {
        return ButtonImages::IsPlainFileName(pName);
    }
    static nlohmann::json Settings(const sActionContext& pRecord) { return ActionRules::Settings(pRecord); }

    // ---- State, for callers holding mLock ----

    // The record of a context, or null.
    sActionContext* FindContext(const std::string& pContext);
    sControlSlot& ButtonSlot(int pID) { return mRecords.ButtonSlot(pID); }
    sControlSlot& SliderSlot(int pID) { return mRecords.SliderSlot(pID); }
    const Quenstrel::Common::cString& ImagesFolder() const { return mImages.Folder(); }
    const nlohmann::json& OverlayNames() const { return mImages.OverlayNames(); }
    bool BlinkPhase() const { return mDisplay.BlinkPhase(); }

    void BindToSlot(sActionContext& pRecord) { mRecords.Bind(pRecord); }
    void UnbindFromSlot(sActionContext& pRecord) { mRecords.Unbind(pRecord); }
    void RemoveContext(const Quenstrel::Common::cAString& pContext) { mRecords.Remove(pContext); }

    void UpdateDisplay(sActionContext& pRecord, bool pForce) { mDisplay.UpdateDisplay(pRecord, pForce); }
    void UpdateSlotDisplays(sControlSlot& pSlot) { mDisplay.UpdateSlotDisplays(pSlot); }
    void SendInspectorStatus(sActionContext& pRecord, bool pFull) { mDisplay.SendInspectorStatus(pRecord, pFull); }
    // The status payload SendInspectorStatus sends; "Icon-opts" only when pFull.
    nlohmann::json InspectorStatus(const sActionContext& pRecord, bool pFull) const
    {
        return mDisplay.InspectorStatus(pRecord, pFull);
    }

    // Sends the images of every state when the icon differs (without case) from the record's.
    void ComposeButtonImages(sActionContext& pRecord, const Quenstrel::Common::cAString& pIcon);
    // The data URL of one state's image with the record's current icon.
    std::string ComposeButtonImage(const sActionContext& pRecord, int pState) const
    {
        return mImages.Compose(pRecord, pState);
    }

    void ApplySettings(sActionContext& pRecord, const nlohmann::json& pSettings);
    void SaveSettings(sActionContext& pRecord);

    // The lock over every record and slot.
    const Quenstrel::Common::cCriticalSection& Lock() const { return mLock; }

private:
    class cBlinkTimer;

    // Makes the thread registry and the logger when missing: threads register with one and log
    // through the other.
    static bool CreateRegistries();
    static Quenstrel::Common::cString DefaultImagesFolder();

    // A key press or release of a bound record to the engine; the key then shows the record's
    // last state again. Unknown and unbound contexts send nothing.
    void SendKey(ePluginMessage pMessage, const std::string& pContext);

    bool mRegistries;
    Quenstrel::Common::cCriticalSection mLock;
    ButtonImages mImages;
    EngineLink mLink;
    // Before the records, which refresh through it.
    DeckDisplay mDisplay;
    ActionRecords mRecords;
    cBlinkTimer* mBlinkTimer = nullptr;
};
