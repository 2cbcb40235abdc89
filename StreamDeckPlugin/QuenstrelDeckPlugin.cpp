/*
 * Connects Stream Deck events to the engine and the engine's answers back to the deck. An event
 * finds its action's record by context, and the slot bound to that record supplies the ID of the
 * key or slider message sent on mLink. In the other direction OnEngineData stores the received
 * word in the addressed slot and hands the slot to mDisplay. ApplySettings binds a record when its
 * action appears, and keys and dials of a record without a slot do nothing. Deck events, channel
 * threads and the blink timer share the records and slots, so the code here touches them under
 * mLock.
 */
#include "QuenstrelDeckPlugin.h"

#include <cmath>

#include "Base/Exception.h"
#include "IO/Path.h"
#include "JsonReading.h"
#include "Logging/Logger.h"
#include "Math/Math.h"
#include "Multithreading/Multithreading.h"
#include "Multithreading/Thread.h"
#include "Networking/SharedMemReceiver.h"
#include "Networking/SharedMemSender.h"

using namespace Quenstrel::Common;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// The blink timer
// ---------------------------------------------------------------------------------------------

class QuenstrelDeckPlugin::cBlinkTimer : public cThread
{
public:
    explicit cBlinkTimer(QuenstrelDeckPlugin* pPlugin) : cThread(u"BlinkTimer", -1), mPlugin(pPlugin) {}

    // Not owned. The plugin has to outlive the thread, which its destructor ensures by ending the
    // timer first.
    QuenstrelDeckPlugin* mPlugin;

protected:
    void OnEvent(cEvent* pEvent) override
    {
        (void)pEvent;
        // Runs on the timer's own thread, so BlinkTick does its own locking.
        mPlugin->BlinkTick();
    }
};

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

QuenstrelDeckPlugin::QuenstrelDeckPlugin() : QuenstrelDeckPlugin(sPluginOptions())
{
}

QuenstrelDeckPlugin::QuenstrelDeckPlugin(const sPluginOptions& pOptions)
    : mRegistries(CreateRegistries()),
      mImages(!pOptions.mImagesFolder ? DefaultImagesFolder() : pOptions.mImagesFolder),
      mDisplay(mRecords, *this, mLink, mImages),
      mRecords(mDisplay)
{
    // From here on the handlers can run on the channels' threads, before this constructor has
    // returned. What they use must therefore be set up in the initialiser list above, not in this
    // body.
    mLink.Start(this, &QuenstrelDeckPlugin::OnEngineData, &QuenstrelDeckPlugin::OnSenderConnectionChanged,
                pOptions.mToEngineChannel, pOptions.mFromEngineChannel);

    if (pOptions.mBlinkThread)
    {
        // Created after mLink.Start, which fills the link's channel pointers without a lock: a
        // tick running at the same time would read them in RetryChannels.
        mBlinkTimer = new cBlinkTimer(this);
        mBlinkTimer->SetIdlePeriodic(kBlinkPeriodMs);
        mBlinkTimer->Resume();
    }
}

// The program never destroys its plugin; a test does, once its handlers have returned.
QuenstrelDeckPlugin::~QuenstrelDeckPlugin()
{
    if (mBlinkTimer)
    {
        // The timer ends before the link stops. BlinkTick calls RetryChannels, which could
        // otherwise replace a channel while Stop is deleting it.
        mBlinkTimer->TerminateAndWait();
        delete mBlinkTimer;
        mBlinkTimer = nullptr;
    }
    // While the records still exist: a lost connection is reported to them on the way out.
    mLink.Stop();
    // The sender's own thread object is left to the registry when it ends; collected here so
    // that nothing of this plugin outlives it.
    cMultithreading::Instance()->Update();
}

// Returns a value only so that it can run from the constructor's initialiser list, as the
// initialiser of mRegistries. Instances that exist already are kept, so a further plugin in the
// same process shares them.
bool QuenstrelDeckPlugin::CreateRegistries()
{
    if (!cMultithreading::HasInstance())
        cMultithreading::Create();
    if (!cLogger::HasInstance())
        cLogger::Create();
    return true;
}

cString QuenstrelDeckPlugin::DefaultImagesFolder()
{
    // The program's own path has no length limit here; FullPath refuses only what the system
    // itself could not open.
    return cPath::FullPath(cPath::DriveAndDirectory(cPath::ProgramPath()) + u"\\..\\images");
}

// Null for a context without a record. The caller holds mLock, and keeps holding it while it uses
// the pointer, since OnWillAppear and OnWillDisappear remove records under the same lock.
sActionContext* QuenstrelDeckPlugin::FindContext(const std::string& pContext)
{
    return mRecords.Find(cAString(pContext));
}

// ---------------------------------------------------------------------------------------------
// Images and settings
// ---------------------------------------------------------------------------------------------

void QuenstrelDeckPlugin::ComposeButtonImages(sActionContext& pRecord, const cAString& pIcon)
{
    // An unchanged icon costs nothing: no image is composed or sent again. The comparison needs
    // the old name, so callers pass the new one separately and leave mIcon for this method to set.
    if (pIcon == pRecord.mIcon)
        return;
    pRecord.mIcon = pIcon;
    std::vector<std::string> urls = mImages.ComposeAll(pRecord);
    for (size_t i = 0; i < urls.size(); ++i)
    {
        // The position in the list goes along as the image's index, so the order ComposeAll
        // returns matters.
        if (mConnectionManager)
            mConnectionManager->SetImage(urls[i], std::string(pRecord.mContext.View()), int(i));
    }
}

void QuenstrelDeckPlugin::SaveSettings(sActionContext& pRecord)
{
    if (mConnectionManager)
        mConnectionManager->SetSettings(ActionRules::Settings(pRecord), std::string(pRecord.mContext.View()));
}

void QuenstrelDeckPlugin::ApplySettings(sActionContext& pRecord, const json& pSettings)
{
    // Read into a local instead of the record, so that ComposeButtonImages can still compare it
    // with the icon the record has now.
    cAString icon;
    ActionRules::ReadSettings(pRecord, pSettings, icon);
    switch (pRecord.mKind)
    {
    case actionButton:
    case actionDualButton:
        ComposeButtonImages(pRecord, icon);
        // An ID of 0 means that the settings name no slot. The record then takes the lowest free
        // one, and the choice is saved so that the same slot comes back with the settings next
        // time. An ID that came from the settings is bound without saving, as nothing has changed.
        if (pRecord.mButtonID != 0)
            mRecords.Bind(pRecord);
        else if (mRecords.BindToLowestFreeSlot(pRecord))
            SaveSettings(pRecord);
        break;
    case actionPath:
        if (pRecord.mCamera == 0)
        {
            // Camera 0 stands for no choice yet and becomes 1. It is set before Bind and
            // SaveSettings so that both see the final number.
            pRecord.mCamera = 1;
            mRecords.Bind(pRecord);
            SaveSettings(pRecord);
        }
        else
        {
            mRecords.Bind(pRecord);
        }
        break;
    case actionDial:
        // The same rule as for buttons, on the slider ID: 0 takes a free slot and saves it, and
        // another value is bound as it is.
        if (pRecord.mSliderID != 0)
            mRecords.Bind(pRecord);
        else if (mRecords.BindToLowestFreeSlot(pRecord))
            SaveSettings(pRecord);
        break;
    case actionCamera:
        // Nothing is filled in for this kind, so there is nothing to save.
        mRecords.Bind(pRecord);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Engine messages and the blink tick
// ---------------------------------------------------------------------------------------------

void QuenstrelDeckPlugin::OnEngineData(cSharedMemReceiver* pReceiver, const sReceivedData* pData)
{
    (void)pReceiver;
    sEngineMessage message;
    if (!pData || !EngineLink::Decode(*pData, message))
        return;
    DeckDisplay::DropFailure([&] {
        if (message.mType == engineHello)
        {
            // Answered whatever the packet's length, before the check for three words, and without
            // mLock because no record is touched.
            mLink.SendHello();
            return;
        }
        // Both remaining messages are exactly type, ID and value. In a shorter packet Decode
        // leaves the absent words at 0, which would otherwise pass for a real ID or value.
        if (message.mWords != 3)
            return;
        // Compared as unsigned, before the cast to int: an ID of 0xFFFFFFFF fails here instead of
        // turning into index -1.
        if (message.mType == engineButtonState && message.mID < uint32_t(kButtonSlots))
        {
            cBlockLocker lock(mLock);
            sControlSlot& slot = mRecords.ButtonSlot(int(message.mID));
            slot.mState = message.mValue;
            mDisplay.UpdateSlotDisplays(slot);
        }
        else if (message.mType == engineSliderValue && message.mID < uint32_t(kSliderSlots))
        {
            cBlockLocker lock(mLock);
            sControlSlot& slot = mRecords.SliderSlot(int(message.mID));
            // The word carries the float's bits, not a number to convert: 0x3F000000 becomes 0.5.
            slot.mValue = EngineLink::BitsFloat(message.mValue);
            mDisplay.UpdateSlotDisplays(slot);
        }
    });
}

void QuenstrelDeckPlugin::OnSenderConnectionChanged(cSharedMemSender* pSender, bool pConnected)
{
    (void)pSender;
    DeckDisplay::DropFailure([&] {
        cBlockLocker lock(mLock);
        // The inspector status goes out for a connection gained or lost; only a loss also clears
        // the slots' states. Records sharing a slot clear it more than once, which changes
        // nothing.
        mRecords.ForEach([&](sActionContext& pRecord) {
            DeckDisplay::DropFailure([&] { mDisplay.SendInspectorStatus(pRecord, false); });
            if (!pConnected && pRecord.mSlot)
            {
                // mLastState stays: the next tick repeats "setState" 0 for records that showed
                // another state.
                pRecord.mSlot->mState = 0;
                DeckDisplay::DropFailure([&] {
                    if (mConnectionManager)
                        mConnectionManager->SetState(0, std::string(pRecord.mContext.View()));
                });
            }
        });
    });
}

void QuenstrelDeckPlugin::BlinkTick()
{
    // Outside the plugin's lock: opening a channel may wait a moment for another process.
    mLink.RetryChannels();
    // Taken only now, so that deck events and engine packets do not wait while a channel is
    // opened.
    cBlockLocker lock(mLock);
    mDisplay.Tick();
}

// ---------------------------------------------------------------------------------------------
// Stream Deck events
// ---------------------------------------------------------------------------------------------

void QuenstrelDeckPlugin::OnKeyDown(const std::string&, const std::string& pContext, const json&, const std::string&)
{
    SendKey(pluginKeyDown, pContext);
}

void QuenstrelDeckPlugin::OnKeyUp(const std::string&, const std::string& pContext, const json&, const std::string&)
{
    SendKey(pluginKeyUp, pContext);
}

void QuenstrelDeckPlugin::SendKey(ePluginMessage pMessage, const std::string& pContext)
{
    // Held across the lookup and the send, so the slot cannot be unbound in between. The link
    // takes its own locks inside this one.
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot)
        return;
    mLink.SendKey(pMessage, uint32_t(record->mSlot->mID));
    // The deck can switch the state of a multi-state key by itself when it is pressed. Sending
    // mLastState again keeps the key on the state last recorded for it until the engine reports a
    // change.
    if (mConnectionManager)
        mConnectionManager->SetState(record->mLastState, pContext);
}

void QuenstrelDeckPlugin::OnTouchTap(const std::string&, const std::string& pContext, const json& pPayload,
                                     const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    // Written as a negated >= so that a NaN step is refused too: each comparison with NaN is
    // false, while a plain "< Epsilon" test would let it through.
    if (!record || !record->mSlot || !(std::fabs(record->mTapValueStep) >= cMath::Epsilon))
        return;
    // Without a usable position the tap changes nothing.
    float direction = 0.0f;
    if (!ActionRules::TapDirection(pPayload, direction))
        return;
    float value = ActionRules::SliderValue(record->mSlot->mValue + direction * record->mTapValueStep);
    // Stored at once instead of waiting for the engine to report it, so that a quick second tap
    // builds on this value. With a step of 0.25 and a direction of -1, a slot at 0.5 passes 0.25
    // to SliderValue.
    record->mSlot->mValue = value;
    mLink.SendSliderValue(uint32_t(record->mSlot->mID), value);
}

void QuenstrelDeckPlugin::OnDialRotate(const std::string&, const std::string& pContext, const json& pPayload,
                                       const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot)
        return;
    // A missing or non-integer "ticks" reads as 0, and the current value is then sent again.
    // Negative ticks lower the value when the step is positive: -2 ticks with a step of 0.1 take
    // 0.5 to 0.3, before SliderValue.
    int ticks = ReadJsonInt(pPayload, "ticks");
    float value = ActionRules::SliderValue(record->mSlot->mValue + float(ticks) * record->mValueStep);
    record->mSlot->mValue = value;
    mLink.SendSliderValue(uint32_t(record->mSlot->mID), value);
}

void QuenstrelDeckPlugin::OnDialDown(const std::string&, const std::string& pContext, const json&, const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record || !record->mSlot)
        return;
    // Pressing the dial resets the slot to the record's default. The slot is changed along with
    // the message, so the next turn starts from there.
    record->mSlot->mValue = record->mDefValue;
    mLink.SendSliderValue(uint32_t(record->mSlot->mID), record->mSlot->mValue);
}

void QuenstrelDeckPlugin::OnDialUp(const std::string&, const std::string&, const json&, const std::string&)
{
}

void QuenstrelDeckPlugin::OnWillAppear(const std::string& pAction, const std::string& pContext, const json& pPayload,
                                       const std::string&)
{
    cBlockLocker lock(mLock);
    cAString context(pContext);
    // A context can appear again while its record still exists. The old record goes first, so that
    // none of its values or its binding carry over into the new one.
    mRecords.Remove(context);
    sActionContext& record = mRecords.Add(context, cAString(pAction));

    // A payload that is not an object leaves the new record unbound with its initial values; one
    // without a settings object reads as empty settings.
    if (!pPayload.is_object())
        return;
    // Starts as an empty object because ReadJsonObject leaves its output unchanged when the member
    // is missing or of another type.
    json settings = json::object();
    ReadJsonObject(pPayload, "settings", settings);
    ApplySettings(record, settings);
}

void QuenstrelDeckPlugin::OnWillDisappear(const std::string&, const std::string& pContext, const json&,
                                          const std::string&)
{
    cBlockLocker lock(mLock);
    // Later events for this context find no record and are ignored.
    mRecords.Remove(cAString(pContext));
}

void QuenstrelDeckPlugin::OnDeviceDidConnect(const std::string&, const json&)
{
    // Concerns no record, so mLock is not needed; the link does its own locking.
    mLink.SendDeviceConnected();
}

void QuenstrelDeckPlugin::OnDeviceDidDisconnect(const std::string&)
{
}

void QuenstrelDeckPlugin::OnPropertyInspectorDidAppear(const std::string&, const std::string& pContext,
                                                       const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record)
        return;
    record->mInspectorVisible = true;
    mDisplay.SendInspectorStatus(*record, true);
}

void QuenstrelDeckPlugin::OnPropertyInspectorDidDisappear(const std::string&, const std::string& pContext,
                                                          const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (record)
        record->mInspectorVisible = false;
}

void QuenstrelDeckPlugin::OnSendToPlugin(const std::string&, const std::string& pContext, const json& pPayload,
                                         const std::string&)
{
    cBlockLocker lock(mLock);
    sActionContext* record = FindContext(pContext);
    if (!record)
        return;

    std::string key = ReadJsonString(pPayload, "key", "");
    // The icon has its own path because ComposeButtonImages must see the old name to notice the
    // change; storing the new one first would make it return early. A missing "value" reads as an
    // empty icon name.
    if (key == "Icon")
        ComposeButtonImages(*record, cAString(ReadJsonString(pPayload, "value", "")));
    else
        ActionRules::StoreInspectorValue(*record, key, pPayload);

    // Bound again whichever key came in, and before the save, so that the settings are written
    // from the record as it stands after binding.
    mRecords.Bind(*record);
    SaveSettings(*record);
    mDisplay.SendInspectorStatus(*record, false);
}
