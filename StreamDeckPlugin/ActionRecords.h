// ActionRecords: the plugin's state. One record per action instance the Stream Deck shows, keyed
// by its context (compared without case, iterated in order of insertion), and one slot per engine
// control: 513 button slots and 257 slider slots, numbered from 0; slot 0 is never bound. Binding
// rules: a record is bound to the slot its kind and settings select, or to none; several records
// may share a slot. Binding and unbinding refresh the record's display through the Display given
// at construction.
//
// Threads: none of its own and no lock: QuenstrelDeckPlugin calls everything under its one lock.
#pragma once

#include <cstdint>

#include "Base/Allocator.h"
#include "Base/Array.h"
#include "Base/Dictionary.h"
#include "Base/String.h"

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

constexpr float kDefaultValueStep = 0.02f;
constexpr float kDefaultTapValueStep = 0.05f;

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
    float mValueStep = kDefaultValueStep;
    float mTapValueStep = kDefaultTapValueStep;
    float mLastValue = 0.0f;
    sControlSlot* mSlot = nullptr;
    bool mInspectorVisible = false;
};

class ActionRecords
{
public:
    static constexpr int kButtonSlots = 513;
    static constexpr int kSliderSlots = 257;

    // What binding and unbinding call to show a record's new slot.
    class Display
    {
    public:
        virtual void UpdateDisplay(sActionContext& pRecord, bool pForce) = 0;

    protected:
        ~Display() = default;
    };

    explicit ActionRecords(Display& pDisplay);
    ~ActionRecords();
    ActionRecords(const ActionRecords&) = delete;
    ActionRecords& operator=(const ActionRecords&) = delete;

    // The record of a context, or null.
    sActionContext* Find(const Quenstrel::Common::cAString& pContext);
    // A new unbound record for a context that has none, with kind and name from the action.
    sActionContext& Add(const Quenstrel::Common::cAString& pContext, const Quenstrel::Common::cAString& pAction);
    // Unbinds and deletes the record of a context, if there is one.
    void Remove(const Quenstrel::Common::cAString& pContext);

    // Binds the record to the slot its settings select; an ID of 0 or beyond its array leaves it
    // unbound. Binding again to the slot it has changes nothing and sends nothing.
    void Bind(sActionContext& pRecord);
    void Unbind(sActionContext& pRecord);
    // For a record whose settings name no slot: its button or slider ID becomes the lowest free
    // one and it is bound there; false, and unbound, when every slot is taken.
    bool BindToLowestFreeSlot(sActionContext& pRecord);

    sControlSlot& ButtonSlot(int pID) { return mButtonSlots[pID]; }
    sControlSlot& SliderSlot(int pID) { return mSliderSlots[pID]; }

    // Calls pVisit(record) for every record in order of insertion.
    template <class F>
    void ForEach(F&& pVisit);
    // Calls pVisit(record) for the records bound to pSlot, in order of binding.
    template <class F>
    void ForEachBound(const sControlSlot& pSlot, F&& pVisit);

private:
    typedef Quenstrel::Common::tDictionary<Quenstrel::Common::cAString, sActionContext, 255,
                                           Quenstrel::Common::cAllocator>
        tContexts;

    Display& mDisplay;
    sControlSlot mButtonSlots[kButtonSlots];
    sControlSlot mSliderSlots[kSliderSlots];
    tContexts mContexts;
};

template <class F>
void ActionRecords::ForEach(F&& pVisit)
{
    for (Quenstrel::Common::tDictionaryIterator<Quenstrel::Common::cAString, sActionContext, 255,
                                                Quenstrel::Common::cAllocator>
             it(mContexts);
         it.IsValid(); it.Next())
        pVisit(it.Value());
}

template <class F>
void ActionRecords::ForEachBound(const sControlSlot& pSlot, F&& pVisit)
{
    for (int i = 0; i < pSlot.mBoundContexts.Count(); ++i)
    {
        if (auto* item = mContexts.Find(pSlot.mBoundContexts[i]))
            pVisit(item->mValue);
    }
}
