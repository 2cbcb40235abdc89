/*
 * Works out what each record's button or dial should show and sends it when it differs from what
 * the record last noted. UpdateDisplay does the comparing; UpdateSlotDisplays applies it to one
 * slot's records, and Tick to every record after flipping the shared blink phase. Inspector status
 * takes its own path, without a comparison.
 */
#include "DeckDisplay.h"

#include <cmath>
#include <string>

#include "ActionRules.h"
#include "ButtonImages.h"
#include "DeckCommands.h"
#include "DeckPluginBase.h"
#include "EngineLink.h"

namespace
{

// Equal values, or both NaN: a NaN from the engine would otherwise be sent again on every tick.
bool SameValue(float pA, float pB)
{
    return pA == pB || (std::isnan(pA) && std::isnan(pB));
}

}  // namespace

DeckDisplay::DeckDisplay(ActionRecords& pRecords, const DeckPluginBase& pDeck, const EngineLink& pLink,
                         const ButtonImages& pImages)
    : mRecords(pRecords), mDeck(pDeck), mLink(pLink), mImages(pImages)
{
}

void DeckDisplay::UpdateDisplay(sActionContext& pRecord, bool pForce)
{
    DeckCommands* commands = mDeck.mConnectionManager;
    std::string context(pRecord.mContext.View());
    if (pRecord.mKind == actionDial)
    {
        float value = pRecord.mSlot ? pRecord.mSlot->mValue : 0.0f;
        if (!pForce && SameValue(value, pRecord.mLastValue))
            return;
        // Noted before the send and even with no connection linked, so an unchanged value is not
        // tried again unless pForce is set.
        pRecord.mLastValue = value;
        if (commands)
            commands->SetFeedback(ActionRules::FeedbackPayload(value), context);
        return;
    }

    // A record without a slot shows state 0; with both indicators showing, bits 0 and 1 give state
    // 3.
    int state = pRecord.mSlot ? ActionRules::ButtonState(pRecord.mSlot->mState, mBlinkPhase) : 0;
    if (!pForce && state == pRecord.mLastState)
        return;
    pRecord.mLastState = state;
    if (commands)
        commands->SetState(state, context);
}

void DeckDisplay::UpdateSlotDisplays(sControlSlot& pSlot)
{
    mRecords.ForEachBound(pSlot, [&](sActionContext& pRecord) { DropFailure([&] { UpdateDisplay(pRecord, false); }); });
}

void DeckDisplay::Tick()
{
    // Flipped before the loop, so that all records blink in step.
    mBlinkPhase = !mBlinkPhase;
    mRecords.ForEach([&](sActionContext& pRecord) { DropFailure([&] { UpdateDisplay(pRecord, false); }); });
}

nlohmann::json DeckDisplay::InspectorStatus(const sActionContext& pRecord, bool pFull) const
{
    return ActionRules::InspectorStatus(pRecord, pFull, mLink.IsConnected(), mImages.OverlayNames());
}

void DeckDisplay::SendInspectorStatus(sActionContext& pRecord, bool pFull)
{
    DeckCommands* commands = mDeck.mConnectionManager;
    if (!pRecord.mInspectorVisible || !commands)
        return;
    commands->SendToPropertyInspector(std::string(pRecord.mAction.View()), std::string(pRecord.mContext.View()),
                                      InspectorStatus(pRecord, pFull));
}
