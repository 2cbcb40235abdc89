/*
 * Keeps the texts in one dictionary that AddText fills and GetText reads.
 */
#include "Base/TextManager.h"

namespace Quenstrel
{
namespace Common
{

QUENSTREL_SINGLETON_DEFINE(cTextManager)

cTextManager::~cTextManager() = default;

void cTextManager::AddText(const cString& key, const cString& text)
{
    // Removed first, so registering a key twice leaves only the later text.
    mTexts.Remove(key);
    mTexts.Add(key, text);
}

cString cTextManager::GetText(const cString& key) const
{
    if (const auto* item = mTexts.Find(key))
        return item->mValue;
    return key;
}

}  // namespace Common
}  // namespace Quenstrel
