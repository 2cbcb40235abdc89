/*
 * Checks a delegate list from the outside, through a sender that owns one and handlers that write
 * "name:arg" into a log shared by the whole test. Comparing that log with an expected vector
 * proves in one step which handlers ran, in what order and with which argument. Node counts are
 * checked separately where a refused or removed registration matters. The log is declared before
 * the handlers that point to it, so it outlives them.
 */
#include "Base/DelegateList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quenstrel::Common;

namespace
{

class cSender;

class cHandler : public cObject
{
public:
    cHandler(const std::string& name, std::vector<std::string>* log) : mName(name), mLog(log) {}

    void OnEvent(cSender*, int arg) { mLog->push_back(mName + ":" + std::to_string(arg)); }
    void OnOther(cSender*, int arg) { mLog->push_back(mName + "/other:" + std::to_string(arg)); }
    void OnEventRemoveSelf(cSender* sender, int arg);

private:
    std::string mName;
    std::vector<std::string>* mLog;
};

class cSender
{
public:
    tDelegateList<cSender, int> mEventDelegates;
};

void cHandler::OnEventRemoveSelf(cSender* sender, int arg)
{
    // Runs while Invoke stands on this handler's own node, so the walk has to survive losing the
    // node it is calling. The log entry is written afterwards, which shows the call still finishes
    // normally.
    sender->mEventDelegates.RemoveAll(this);
    OnEvent(sender, arg);
}

int NodeCount(const tDelegateList<cSender, int>& list)
{
    int count = 0;
    // Follows mNext from First() to null, so an empty list gives 0.
    for (const auto* node = list.First(); node; node = node->mNext)
        ++count;
    return count;
}

}  // namespace

TEST(tDelegateList, CallsInRegistrationOrderAndIgnoresDuplicatePairs)
{
    std::vector<std::string> log;
    cHandler a("a", &log), b("b", &log);
    cSender sender;
    sender.mEventDelegates.Add(&b, &cHandler::OnEvent);
    sender.mEventDelegates.Add(&a, &cHandler::OnEvent);
    sender.mEventDelegates.Add(&b, &cHandler::OnEvent);  // the same pair: ignored
    sender.mEventDelegates.Add(&b, &cHandler::OnOther);  // same target, other function: kept
    // Four adds with one repeated pair leave three nodes.
    EXPECT_EQ(NodeCount(sender.mEventDelegates), 3);

    sender.mEventDelegates.Invoke(&sender, 7);
    EXPECT_EQ(log, (std::vector<std::string>{"b:7", "a:7", "b/other:7"}));
}

TEST(tDelegateList, EmptyListInvokesNothingAndClears)
{
    cSender sender;
    sender.mEventDelegates.Invoke(&sender, 1);
    sender.mEventDelegates.Clear();
    EXPECT_TRUE(sender.mEventDelegates.IsEmpty());
}

TEST(tDelegateList, HandlerMayRemoveItsOwnNodeDuringTheCall)
{
    std::vector<std::string> log;
    cHandler a("a", &log), b("b", &log), c("c", &log);
    cSender sender;
    sender.mEventDelegates.Add(&a, &cHandler::OnEvent);
    sender.mEventDelegates.Add(&b, &cHandler::OnEventRemoveSelf);
    sender.mEventDelegates.Add(&c, &cHandler::OnEvent);

    sender.mEventDelegates.Invoke(&sender, 1);
    // The first call logs b and still reaches c behind it; the second logs only a and c, so b's
    // node is really gone.
    sender.mEventDelegates.Invoke(&sender, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "c:1", "a:2", "c:2"}));
}

TEST(tDelegateList, RemoveAllDropsEveryNodeOfOneTarget)
{
    std::vector<std::string> log;
    cHandler a("a", &log), b("b", &log);
    cSender sender;
    sender.mEventDelegates.Add(&a, &cHandler::OnEvent);
    sender.mEventDelegates.Add(&b, &cHandler::OnEvent);
    sender.mEventDelegates.Add(&a, &cHandler::OnOther);
    // The nodes of a are the first and the last of three, so this covers removal at both ends with
    // b kept in between.
    sender.mEventDelegates.RemoveAll(&a);
    EXPECT_EQ(NodeCount(sender.mEventDelegates), 1);
    sender.mEventDelegates.Invoke(&sender, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"b:3"}));

    // The removed target can register again, at the tail.
    sender.mEventDelegates.Add(&a, &cHandler::OnEvent);
    sender.mEventDelegates.Invoke(&sender, 4);
    EXPECT_EQ(log, (std::vector<std::string>{"b:3", "b:4", "a:4"}));
}
