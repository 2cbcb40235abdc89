// cTextManager: the singleton table of user-visible texts. The library never logs or throws a
// literal message; it names a key ("cThread_ThreadStarted") and asks for its text. A host that
// wants readable or translated texts registers them with AddText; without one the key itself
// is the text. Keys compare without regard to case (the one ASCII fold). Placeholders in a text
// are filled afterwards by the type-checked cUtils::FmtStr, so a text loaded from outside cannot
// read arguments that are not there.
//
// No lock: GetText only reads and may be called from any thread once texts are registered;
// AddText changes the table and belongs before other threads start to log.
#pragma once

#include "Base/Dictionary.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Common
{

class cTextManager;
QUENSTREL_SINGLETON_DECLARE(cTextManager)

class QUENSTREL_COMMON_API cTextManager : public tSingleton<cTextManager>
{
public:
    cTextManager(const cTextManager&) = delete;
    cTextManager& operator=(const cTextManager&) = delete;

    // Replaces any text of key (in any case); the key moves to the end of the table's order.
    void AddText(const cString& key, const cString& text);
    // The registered text, or the key itself when there is none. A copy, so a temporary key
    // cannot leave the caller with a dangling result.
    cString GetText(const cString& key) const;

    int Count() const { return mTexts.Count(); }

private:
    friend class tSingletonBase<cTextManager>;
    cTextManager() = default;
    ~cTextManager() override;

    tDictionary<cString, cString, 255, cAllocator> mTexts;
};

}  // namespace Common
}  // namespace Quenstrel
