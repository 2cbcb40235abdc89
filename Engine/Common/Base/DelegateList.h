// tDelegateList: how a library object tells whoever registered interest that an event happened.
// It is a list of (target, member function) pairs, called in registration order with the
// notifying object and one argument. Networking classes keep one list per event, reference-
// counted objects one for their release observers.
//
// All of it is header code, compiled into the library and into every program alike; nodes come
// from the global allocation functions, which both sides share, so a node added by a program
// may be freed by the library when the list's owner goes away.
//
// The list has no lock: its owner guards it. Pairs are added before the owner starts calling it
// from another thread; a handler may remove its own node while it is being called.
#pragma once

namespace Quenstrel
{
namespace Common
{

class cObject;

template <class Sender, class Arg>
struct sDelegateNode
{
    using tFunction = void (cObject::*)(Sender*, Arg);

    cObject* mTarget;
    tFunction mFunction;
    sDelegateNode* mNext;
    sDelegateNode* mPrev;
};

template <class Sender, class Arg>
class tDelegateList
{
public:
    using tNode = sDelegateNode<Sender, Arg>;
    using tFunction = typename tNode::tFunction;

    tDelegateList() = default;
    ~tDelegateList() { Clear(); }

    tDelegateList(const tDelegateList&) = delete;
    tDelegateList& operator=(const tDelegateList&) = delete;

    // Links (target, function) at the tail unless that very pair is already in the list.
    void Add(cObject* target, tFunction function)
    {
        tNode* last = nullptr;
        for (tNode* node = mFirst; node; node = node->mNext)
        {
            if (node->mTarget == target && node->mFunction == function)
                return;
            last = node;
        }
        tNode* node = new tNode{target, function, nullptr, last};
        if (last)
            last->mNext = node;
        else
            mFirst = node;
    }

    // For a handler declared in a class derived from cObject.
    template <class T>
    void Add(T* target, void (T::*function)(Sender*, Arg))
    {
        Add(static_cast<cObject*>(target), static_cast<tFunction>(function));
    }

    // Unlinks and frees every node of target.
    void RemoveAll(cObject* target)
    {
        tNode* node = mFirst;
        while (node)
        {
            tNode* next = node->mNext;
            if (node->mTarget == target)
                Unlink(node);
            node = next;
        }
    }

    // Calls every pair from head to tail. The next node is read before each call, so a handler
    // may remove its own node (and only that one) while it runs.
    void Invoke(Sender* sender, Arg arg) const
    {
        tNode* node = mFirst;
        while (node)
        {
            tNode* next = node->mNext;
            (node->mTarget->*(node->mFunction))(sender, arg);
            node = next;
        }
    }

    // Frees every node, head first.
    void Clear()
    {
        while (mFirst)
        {
            tNode* next = mFirst->mNext;
            delete mFirst;
            mFirst = next;
        }
    }

    bool IsEmpty() const { return mFirst == nullptr; }
    const tNode* First() const { return mFirst; }

private:
    void Unlink(tNode* node)
    {
        if (node->mPrev)
            node->mPrev->mNext = node->mNext;
        else
            mFirst = node->mNext;
        if (node->mNext)
            node->mNext->mPrev = node->mPrev;
        delete node;
    }

    tNode* mFirst = nullptr;
};

}  // namespace Common
}  // namespace Quenstrel

// Calling a node needs the complete cObject; Object.h includes this header in turn.
#include "Base/Object.h"
