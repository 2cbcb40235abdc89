/*
 * Keeps enumerations in a dictionary by name, each holding a second dictionary of its elements by
 * name. Lookups by element name go through both dictionaries, while lookups by value scan the
 * elements in order. The getters for a value or a name wrap these searches and supply a fallback.
 * Pointers and references handed out point into the registry, so they hold only while their entry
 * stays registered.
 */
#include "Base/EnumManager.h"

#include "Base/Debug.h"

namespace Quenstrel::Common
{

QUENSTREL_SINGLETON_DEFINE(cEnumManager)

cEnumManager::~cEnumManager() = default;

void cEnumManager::AddEnum(const sEnumInfo& info)
{
    mEnums.Add(info.mName, info);
}

void cEnumManager::AddEnumElement(const cString& enumName, const sEnumElement& element)
{
    auto* item = mEnums.Find(enumName);
    sEnumInfo& info = item ? item->mValue : mEnums.Add(enumName);
    // Remove comes first because Add does not overwrite an existing key; this is what lets a
    // repeated element take the new value and move to the end.
    info.mElements.Remove(element.mName);
    info.mElements.Add(element.mName, element);
}

const sEnumInfo* cEnumManager::FindEnum(const cString& enumName) const
{
    const auto* item = mEnums.Find(enumName);
    return item ? &item->mValue : nullptr;
}

const sEnumInfo* cEnumManager::CheckedEnum(const cString& enumName) const
{
    const sEnumInfo* info = FindEnum(enumName);
    QASSERT(info);
    return info;
}

const sEnumElement* cEnumManager::FindEnumElement(const cString& enumName, const cString& elementName) const
{
    const sEnumInfo* info = CheckedEnum(enumName);
    if (!info)
        return nullptr;
    const auto* item = info->mElements.Find(elementName);
    return item ? &item->mValue : nullptr;
}

const sEnumElement* cEnumManager::FindEnumElement(const cString& enumName, int value) const
{
    const sEnumInfo* info = CheckedEnum(enumName);
    if (!info)
        return nullptr;
    // Values are not indexed, so this is linear, and with two elements of value 3 the one added
    // earlier wins.
    for (auto* item = info->mElements.FirstItem(); item; item = item->mOrdNext)
    {
        if (item->mValue.mValue == value)
            return &item->mValue;
    }
    return nullptr;
}

int cEnumManager::GetEnumValue(const cString& enumName, const cString& elementName, int defaultValue) const
{
    const sEnumElement* element = FindEnumElement(enumName, elementName);
    return element ? element->mValue : defaultValue;
}

const cString& cEnumManager::GetEnumElementName(const cString& enumName, int value) const
{
    const sEnumElement* element = FindEnumElement(enumName, value);
    return element ? element->mName : cString::Empty();
}

const cString& cEnumManager::GetEnumDisplayName(const cString& enumName, int value) const
{
    const sEnumElement* element = FindEnumElement(enumName, value);
    return element ? element->mDisplayName : cString::Empty();
}

}  // namespace Quenstrel::Common
