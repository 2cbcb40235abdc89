// cFileManager: short names for folders. A root binds a name to a directory, and a rooted path
// "name:rest" stands for that directory followed by the rest, so that paths stored in files
// survive moving the directories: ToFullPath expands a rooted path, ToRootedPath turns a path
// inside a registered directory back into the rooted form. Root names compare without regard
// to case (the one ASCII fold); the roots keep their registration order, and the first root in
// that order that matches a path wins. The manager also keeps a list of handlers that
// FileChanged notifies when somebody reports a changed file; nothing in the library registers
// roots or handlers itself.
//
// A process-wide singleton, safe from any thread: every operation takes the manager's own
// recursive lock, which FileChanged holds while the handlers run on the caller's thread. A
// handler may call the manager again (add or remove handlers, its own or others', look up
// paths); a handler removed during a notification is not called after its removal, and one
// added during it is called from the next notification on (a pair removed and added again
// during a notification counts as never removed). Root names and the directories of rooted
// paths compare without regard to ASCII case, as on Windows, although the Linux file system
// tells case apart: two directories that differ only in case share a root.
#pragma once

#include "Base/DelegateList.h"
#include "Base/Dictionary.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Multithreading/CriticalSection.h"
#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Common
{

class cFileManager;
QUENSTREL_SINGLETON_DECLARE(cFileManager)

class QUENSTREL_COMMON_API cFileManager : public tSingleton<cFileManager>, public cThreadSafe
{
public:
    using tChangedHandlers = tDelegateList<cFileManager, const cString&>;
    using tChangedFunction = tChangedHandlers::tFunction;

    cFileManager(const cFileManager&) = delete;
    cFileManager& operator=(const cFileManager&) = delete;

    // Binds pName to pDirectory (separators repaired, one ending backslash); a name registered
    // before is replaced and moves to the end of the registration order.
    void RegisterRoot(const cString& pName, const cString& pDirectory);
    // Removes the root of that name, if any.
    void UnregisterRoot(const cString& pName);

    // "name:rest" of a registered root: its directory followed by rest with '/' turned into
    // '\' ("name:" alone gives the directory). Any other path (no ':', more than one ':', or an
    // unknown name such as a drive letter) comes back unchanged.
    cString ToFullPath(const cString& pPath) const;
    // The path repaired; when it is a registered directory or lies inside one, the first such
    // root in registration order replaces that directory: "name:" or "name:rest".
    cString ToRootedPath(const cString& pPath) const;

    // Appends (target, function) unless exactly that pair is registered.
    void AddChangedHandler(cObject* pTarget, tChangedFunction pFunction);
    template <class T>
    void AddChangedHandler(T* pTarget, void (T::*pFunction)(cFileManager*, const cString&))
    {
        AddChangedHandler(static_cast<cObject*>(pTarget), static_cast<tChangedFunction>(pFunction));
    }
    // Removes every pair of the target, whatever its function.
    void RemoveChangedHandler(cObject* pTarget);
    // Calls every handler, oldest first, as (target->*function)(this, path).
    void FileChanged(const cString& pPath);

private:
    friend class tSingletonBase<cFileManager>;
    cFileManager() = default;
    ~cFileManager() override;

    tDictionary<cString, cString, 255, cAllocator> mRoots;
    tChangedHandlers mChangedHandlers;
};

}  // namespace Common
}  // namespace Quenstrel
