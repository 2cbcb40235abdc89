// cEnumManager: the process's registry of named enumerations, so that text formats and user
// interfaces can turn element names into values and back by the enumeration's name. Each
// enumeration lists its elements in the order they were added; enumeration and element names
// compare without regard to case (the one ASCII fold).
//
// Looking up an element of an enumeration that is not registered is an assertion failure
// ("info"), after which the lookup gives its not-found result. The registry is a singleton and
// is never copied.
//
// No lock: enumerations are registered before other threads read them; reading is then safe
// from any thread.
#pragma once

#include "Base/Dictionary.h"
#include "Base/Singleton.h"
#include "Base/String.h"
#include "Platform/Platform.h"

namespace Quenstrel::Common
{

struct sEnumElement
{
    cString mName;         // its key within the enumeration
    cString mDisplayName;  // the text to show for it
    int mValue = 0;
};

struct sEnumInfo
{
    cString mName;
    tDictionary<cString, sEnumElement, 255, cAllocator> mElements;  // by name, in insertion order
};

class cEnumManager;
QUENSTREL_SINGLETON_DECLARE(cEnumManager)

class QUENSTREL_COMMON_API cEnumManager : public tSingleton<cEnumManager>
{
public:
    // A copy's destructor would clear the singleton's instance pointer.
    cEnumManager(const cEnumManager&) = delete;
    cEnumManager& operator=(const cEnumManager&) = delete;

    // Registers a copy of info, elements in their order, under info.mName. A name already
    // registered is an assertion failure that keeps the old enumeration.
    void AddEnum(const sEnumInfo& info);
    // Adds element to enumName, registering the enumeration (with an empty mName: the key
    // alone names it) when there is none. An element of the same name is replaced, and the new
    // one goes to the end of the order.
    void AddEnumElement(const cString& enumName, const sEnumElement& element);

    // The enumeration, or null.
    const sEnumInfo* FindEnum(const cString& enumName) const;
    // The element of that name, or null.
    const sEnumElement* FindEnumElement(const cString& enumName, const cString& elementName) const;
    // The first element, in insertion order, of that value, or null.
    const sEnumElement* FindEnumElement(const cString& enumName, int value) const;
    // The element's value, or defaultValue when there is none.
    int GetEnumValue(const cString& enumName, const cString& elementName, int defaultValue) const;
    // The name, or the display name, of the first element of that value; the empty string when
    // there is none.
    const cString& GetEnumElementName(const cString& enumName, int value) const;
    const cString& GetEnumDisplayName(const cString& enumName, int value) const;

private:
    friend class tSingletonBase<cEnumManager>;
    cEnumManager() = default;
    ~cEnumManager() override;

    // The enumeration, or the "info" assertion failure and null.
    const sEnumInfo* CheckedEnum(const cString& enumName) const;

    tDictionary<cString, sEnumInfo, 255, cAllocator> mEnums;
};

}  // namespace Quenstrel::Common
