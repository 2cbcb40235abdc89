/*
 * Keeps two views of each binding in step: the record's pointer to its slot and the slot's list of
 * contexts. Bind asks ActionRules::SlotID for the slot and unbinds first, so a record stands in
 * one list at most. Bind and Unbind refresh the display only after both views agree.
 */
#include "ActionRecords.h"

#include "ActionRules.h"

using namespace Quenstrel::Common;

ActionRecords::ActionRecords(Display& pDisplay) : mDisplay(pDisplay)
{
    for (int i = 0; i < kButtonSlots; ++i)
        mButtonSlots[i].mID = i;
    for (int i = 0; i < kSliderSlots; ++i)
        mSliderSlots[i].mID = i;
}

// The records go before the slots they point to.
ActionRecords::~ActionRecords()
{
    mContexts.Clear();
}

sActionContext* ActionRecords::Find(const cAString& pContext)
{
    auto* item = mContexts.Find(pContext);
    return item ? &item->mValue : nullptr;
}

sActionContext& ActionRecords::Add(const cAString& pContext, const cAString& pAction)
{
    sActionContext& record = mContexts.Add(pContext);
    record.mContext = pContext;
    record.mAction = pAction;
    ActionRules::ReadActionIdentifier(record.mAction, record);
    return record;
}

void ActionRecords::Remove(const cAString& pContext)
{
    auto* item = mContexts.Find(pContext);
    if (!item)
        return;
    // Has to precede the removal: Unbind needs the record's context to find its entry in the slot,
    // and the display call receives the record itself.
    Unbind(item->mValue);
    mContexts.Remove(pContext);
}

void ActionRecords::Bind(sActionContext& pRecord)
{
    uint32_t id = ActionRules::SlotID(pRecord);
    if (pRecord.mSlot && uint32_t(pRecord.mSlot->mID) == id)
        return;
    Unbind(pRecord);

    bool dial = pRecord.mKind == actionDial;
    // The ID is unsigned here, so a stored -1 arrives as 4294967295 and is refused like any other
    // ID beyond the array.
    if (id == 0 || id >= uint32_t(dial ? kSliderSlots : kButtonSlots))
        return;

    sControlSlot& slot = dial ? mSliderSlots[id] : mButtonSlots[id];
    pRecord.mSlot = &slot;
    slot.mBoundContexts.Append(pRecord.mContext);
    mDisplay.UpdateDisplay(pRecord, true);
}

void ActionRecords::Unbind(sActionContext& pRecord)
{
    sControlSlot* slot = pRecord.mSlot;
    if (!slot)
        return;
    for (int i = 0; i < slot->mBoundContexts.Count(); ++i)
    {
        if (slot->mBoundContexts[i] == pRecord.mContext)
        {
            slot->mBoundContexts.Remove(i, 1);
            break;
        }
    }
    pRecord.mSlot = nullptr;
    mDisplay.UpdateDisplay(pRecord, false);
}

bool ActionRecords::BindToLowestFreeSlot(sActionContext& pRecord)
{
    bool dial = pRecord.mKind == actionDial;
    const sControlSlot* slots = dial ? mSliderSlots : mButtonSlots;
    int count = dial ? kSliderSlots : kButtonSlots;
    int& id = dial ? pRecord.mSliderID : pRecord.mButtonID;
    for (int free = 1; free < count; ++free)
    {
        if (slots[free].mBoundContexts.Count() == 0)
        {
            id = free;
            Bind(pRecord);
            return true;
        }
    }
    // No slot is free and the ID is unchanged; as it names no slot, Bind merely drops a binding
    // the record may still have.
    Bind(pRecord);
    return false;
}
