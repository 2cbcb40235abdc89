/*
 * Tests the file manager, a singleton that maps named roots to directories and tells registered
 * handlers about changed files. The path tests register roots and convert in both directions; the
 * handler tests record calls in a log and compare their order, also when handlers are added or
 * removed during a notification. The last test runs lookups on several threads while roots come
 * and go. Every test starts and ends by destroying the instance, so roots and handlers don't carry
 * over.
 */
#include "IO/FileManager.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Object.h"

using namespace Quenstrel::Common;

namespace
{

std::string Narrow(const cString& text)
{
    std::string out;
    for (int i = 0; i < text.Length(); ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

// Widens each char to one unit by itself, which is right for ASCII only.
cString Wide(const char* ascii)
{
    std::u16string text(ascii, ascii + std::char_traits<char>::length(ascii));
    return cString(std::u16string_view(text));
}

// A fresh manager per test: the singleton is destroyed and made again on first use.
class cFileManagerTest : public ::testing::Test
{
protected:
    // Called before the test as well, so that an instance made elsewhere in the same program can't
    // bring in its roots.
    void SetUp() override { cFileManager::Done(); }
    void TearDown() override { cFileManager::Done(); }
    // Fetched anew on each use; a reference kept across Done would point to a destroyed manager.
    cFileManager& Manager() { return *cFileManager::Instance(); }
};

TEST_F(cFileManagerTest, RootedPathsExpandAndFold)
{
    // Registered with forward slashes and no separator at the end; the results below show both
    // brought into one form, with backslashes and one at the end.
    Manager().RegisterRoot(u"Assets", u"D:/proj/assets");
    struct sCase
    {
        // Root names match in any letter case. A path with a second colon is left alone even when
        // its root is known, as in "assets:a:b". Whatever isn't resolved comes back untouched,
        // forward slashes included.
        const char* mFull;    // ToFullPath's input
        const char* mResult;
    } fullCases[] = {
        {"assets:tex/a.png", "D:\\proj\\assets\\tex\\a.png"},
        {"Assets:", "D:\\proj\\assets\\"},
        {"ASSETS:x\\y/z", "D:\\proj\\assets\\x\\y\\z"},
        {"x:y:z", "x:y:z"},
        {"assets:a:b", "assets:a:b"},
        {"no colon/here", "no colon/here"},
        {"Nowhere:file", "Nowhere:file"},
        {"C:\\data", "C:\\data"},
        {":rest", ":rest"},
    };
    for (const sCase& c : fullCases)
        EXPECT_EQ(Narrow(Manager().ToFullPath(Wide(c.mFull))), c.mResult) << c.mFull;

    // The way back also ignores case and gives the root's name as it was registered. Unlike
    // ToFullPath it folds slashes even when no root fits. "D:\proj\ass" is only a beginning of the
    // root's path, not a place inside it, so it stays.
    struct sRooted
    {
        const char* mPath;
        const char* mResult;
    } rootedCases[] = {
        {"d:\\PROJ\\assets\\tex\\a.png", "Assets:tex\\a.png"},
        {"D:\\proj\\assets", "Assets:"},
        {"D:/proj/assets/", "Assets:"},
        {"E:/elsewhere/f", "E:\\elsewhere\\f"},
        {"D:\\proj\\ass", "D:\\proj\\ass"},
    };
    for (const sRooted& c : rootedCases)
        EXPECT_EQ(Narrow(Manager().ToRootedPath(Wide(c.mPath))), c.mResult) << c.mPath;
}

TEST_F(cFileManagerTest, FirstRootInRegistrationOrderWins)
{
    Manager().RegisterRoot(u"A", u"D:\\p\\");
    Manager().RegisterRoot(u"B", u"D:\\p\\sub\\");
    // Both roots contain the path; the earlier registration wins, not the longer and closer match.
    EXPECT_EQ(Narrow(Manager().ToRootedPath(u"D:\\p\\sub\\f")), "A:sub\\f");

    // Registering a name again replaces it and moves it behind the others.
    Manager().RegisterRoot(u"a", u"D:\\p");
    // The order is now B, then a, so B gets its chance first. A path outside B falls through to a,
    // which shows the new spelling of the name.
    EXPECT_EQ(Narrow(Manager().ToRootedPath(u"D:\\p\\sub\\f")), "B:f");
    EXPECT_EQ(Narrow(Manager().ToRootedPath(u"D:\\p\\f")), "a:f");

    Manager().UnregisterRoot(u"b");
    EXPECT_EQ(Narrow(Manager().ToRootedPath(u"D:\\p\\sub\\f")), "a:sub\\f");
    Manager().UnregisterRoot(u"A");
    EXPECT_EQ(Narrow(Manager().ToFullPath(u"a:f")), "a:f");
    // Removing an unknown name must simply do nothing.
    Manager().UnregisterRoot(u"never registered");
}

// Records each call; a handler may remove a registration while it runs.
class cRecorder : public cObject
{
public:
    cRecorder(std::vector<std::string>& log, const char* name) : mLog(log), mName(name) {}

    void OnChanged(cFileManager* manager, const cString& path)
    {
        // Logged before the removal, so a handler that removes itself still appears for the
        // current notification.
        mLog.push_back(mName + ":" + Narrow(path));
        if (mRemove)
            manager->RemoveChangedHandler(mRemove);
    }
    void OnChangedAgain(cFileManager*, const cString& path) { mLog.push_back(mName + "+:" + Narrow(path)); }

    // Not owned; null means that the handler removes nothing.
    cRecorder* mRemove = nullptr;

private:
    std::vector<std::string>& mLog;
    std::string mName;
};

TEST_F(cFileManagerTest, HandlersRunOnceEachInOrder)
{
    std::vector<std::string> log;
    cRecorder a(log, "a"), b(log, "b");
    // A registration is the pair of target and function. The same pair again is ignored and keeps
    // its first place, while another function of the same target is a new entry at the end.
    Manager().AddChangedHandler(&a, &cRecorder::OnChanged);
    Manager().AddChangedHandler(&b, &cRecorder::OnChanged);
    Manager().AddChangedHandler(&a, &cRecorder::OnChanged);  // already there
    Manager().AddChangedHandler(&a, &cRecorder::OnChangedAgain);
    Manager().FileChanged(u"f");
    EXPECT_EQ(log, (std::vector<std::string>{"a:f", "b:f", "a+:f"}));

    // Removing a target removes all its functions.
    log.clear();
    Manager().RemoveChangedHandler(&a);
    Manager().FileChanged(u"g");
    EXPECT_EQ(log, (std::vector<std::string>{"b:g"}));
}

TEST_F(cFileManagerTest, RemovalsDuringANotification)
{
    struct sCase
    {
        const char* mName;
        int mRemover;   // which handler removes
        int mRemoved;   // whose registration
        // The logs expected from two notifications in a row: the removal happens during the first
        // and must still hold in the second.
        std::vector<std::string> mFirst, mSecond;
    } cases[] = {
        {"itself", 0, 0, {"h0:f", "h1:f", "h2:f"}, {"h1:f", "h2:f"}},
        {"the next", 0, 1, {"h0:f", "h2:f"}, {"h0:f", "h2:f"}},
        {"the last", 1, 2, {"h0:f", "h1:f"}, {"h0:f", "h1:f"}},
        {"an earlier one", 2, 0, {"h0:f", "h1:f", "h2:f"}, {"h1:f", "h2:f"}},
    };
    // A handler removed before its turn is skipped at once: when h0 removes h1, h1 misses even the
    // running notification. When h2 removes h0, h0 has run already and is missing only from the
    // second log. The remover repeats its removal in the second round, which must have no effect.
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        cFileManager::Done();
        std::vector<std::string> log;
        // Held by pointer so that their addresses stay the same as the vector grows; the manager
        // is given those addresses.
        std::vector<std::unique_ptr<cRecorder>> handlers;
        for (int i = 0; i < 3; ++i)
        {
            handlers.push_back(std::make_unique<cRecorder>(log, ("h" + std::to_string(i)).c_str()));
            Manager().AddChangedHandler(handlers.back().get(), &cRecorder::OnChanged);
        }
        handlers[c.mRemover]->mRemove = handlers[c.mRemoved].get();
        Manager().FileChanged(u"f");
        EXPECT_EQ(log, c.mFirst);
        log.clear();
        Manager().FileChanged(u"f");
        EXPECT_EQ(log, c.mSecond);
    }
}

// A handler calling back into the manager on the notifying thread: the lock is recursive.
class cReentrant : public cObject
{
public:
    void OnChanged(cFileManager* manager, const cString& path)
    {
        mFull = Narrow(manager->ToFullPath(path));
        // Runs at every notification, but the pair is already registered the second time, so
        // OnLater is still called just once then.
        manager->AddChangedHandler(this, &cReentrant::OnLater);
    }
    void OnLater(cFileManager*, const cString&) { ++mLater; }

    std::string mFull;
    int mLater = 0;
};

TEST_F(cFileManagerTest, HandlerMayCallTheManager)
{
    Manager().RegisterRoot(u"R", u"/srv/data");
    cReentrant handler;
    Manager().AddChangedHandler(&handler, &cReentrant::OnChanged);
    Manager().FileChanged(u"R:x");
    EXPECT_EQ(handler.mFull, "\\srv\\data\\x");
    EXPECT_EQ(handler.mLater, 0);  // added during the notification: called from the next one on
    Manager().FileChanged(u"R:x");
    EXPECT_EQ(handler.mLater, 1);
}

TEST_F(cFileManagerTest, ThreadsShareOneManager)
{
    // Lookups on several threads while another registers and removes roots: each lookup sees
    // either the root or none, never a half-made one.
    std::atomic<bool> stop{false};
    // No thread has used the manager since SetUp destroyed it, so the threads also compete to
    // create the instance.
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            Manager().RegisterRoot(u"W", i % 2 ? u"/one" : u"/two");
            Manager().UnregisterRoot(u"W");
        }
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
            {
                // The three allowed results are the unresolved path and the two complete ones; any
                // mixture counts as bad.
                const std::string full = Narrow(Manager().ToFullPath(u"W:f"));
                if (full != "W:f" && full != "\\one\\f" && full != "\\two\\f")
                    ++bad;
            }
        });
    for (auto& r : readers)
        r.join();
    // Set only after the readers are done, so that roots keep changing during all their lookups.
    stop = true;
    writer.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
