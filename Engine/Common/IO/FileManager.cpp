/*
 * Translates between rooted and full paths by string prefix, and passes file change reports to
 * registered handlers. Directories go into mRoots with repaired separators and one ending
 * backslash, and both translations rely on that form: expansion appends the rest directly, and the
 * way back matches whole folder names. Notification runs over a copy of the handler list, under
 * the same recursive lock as the lookups.
 */
#include "IO/FileManager.h"

#include <vector>

#include "IO/Path.h"

namespace Quenstrel
{
namespace Common
{

QUENSTREL_SINGLETON_DEFINE(cFileManager)

cFileManager::~cFileManager() = default;

void cFileManager::RegisterRoot(const cString& pName, const cString& pDirectory)
{
    cBlockLocker lock(this);
    mRoots.Remove(pName);
    mRoots.Add(pName, cPath::EndingSlash(pDirectory));
}

void cFileManager::UnregisterRoot(const cString& pName)
{
    cBlockLocker lock(this);
    mRoots.Remove(pName);
}

cString cFileManager::ToFullPath(const cString& pPath) const
{
    const int colon = pPath.CharIdx(u':');
    if (colon < 0 || pPath.CharIdx(u':', colon + 1) >= 0)
        return pPath;

    cBlockLocker lock(this);
    const auto* root = mRoots.Find(pPath.Left(colon));
    if (!root)
        return pPath;
    // With "data" bound to "C:\Game\", "data:maps/a.txt" splits at index 4 and gives
    // "C:\Game\maps\a.txt".
    return root->mValue + cPath::RepairSlashes(pPath.SubStr(colon + 1, pPath.Length() - colon - 1));
}

cString cFileManager::ToRootedPath(const cString& pPath) const
{
    const cString repaired = cPath::RepairSlashes(pPath);
    const cString withSlash = cPath::EndingSlash(repaired);

    cBlockLocker lock(this);
    for (tDictionaryIterator<cString, cString> it(mRoots); it.IsValid(); it.Next())
    {
        const cString& directory = it.Value();
        // Lets "C:\Game", given without its ending backslash, match the stored "C:\Game\"; the
        // prefix test below would miss it, being one character short.
        if (withSlash == directory)
            return it.Key() + u":";
        // The stored ending backslash keeps "C:\Game2\a" from matching "C:\Game\". For
        // "C:\Game\maps\a.txt" the first 8 characters match and "maps\a.txt" remains.
        if (repaired.Length() >= directory.Length() && repaired.Left(directory.Length()) == directory)
            return it.Key() + u":" + repaired.SubStr(directory.Length(), repaired.Length() - directory.Length());
    }
    return repaired;
}

void cFileManager::AddChangedHandler(cObject* pTarget, tChangedFunction pFunction)
{
    cBlockLocker lock(this);
    mChangedHandlers.Add(pTarget, pFunction);
}

void cFileManager::RemoveChangedHandler(cObject* pTarget)
{
    cBlockLocker lock(this);
    mChangedHandlers.RemoveAll(pTarget);
}

void cFileManager::FileChanged(const cString& pPath)
{
    cBlockLocker lock(this);
    // A handler may remove any registration, not only its own, so the walk keeps no pointer
    // into the list across a call: it calls the pairs registered when it began, each only if
    // it is still registered when its turn comes.
    struct sPair
    {
        cObject* mTarget;
        tChangedFunction mFunction;
    };
    std::vector<sPair> pairs;
    for (const auto* node = mChangedHandlers.First(); node; node = node->mNext)
        pairs.push_back({node->mTarget, node->mFunction});

    for (const sPair& pair : pairs)
    {
        bool registered = false;
        for (const auto* node = mChangedHandlers.First(); node && !registered; node = node->mNext)
            registered = node->mTarget == pair.mTarget && node->mFunction == pair.mFunction;
        // The target is dereferenced only once its pair has been found again, so a handler may
        // unregister and destroy a later target.
        if (registered)
            (pair.mTarget->*(pair.mFunction))(this, pPath);
    }
}

}  // namespace Common
}  // namespace Quenstrel
