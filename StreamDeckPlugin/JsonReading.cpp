#include "JsonReading.h"

#include <cstdint>
#include <limits>

namespace
{

// The member named pKey, or null when pJson is no object or lacks it. Never throws: operator[]
// on a const value and at() would.
const nlohmann::json* FindMember(const nlohmann::json& pJson, const std::string& pKey)
{
    if (!pJson.is_object())
        return nullptr;
    const auto it = pJson.find(pKey);
    return it == pJson.end() ? nullptr : &*it;
}

}  // namespace

bool ReadJsonObject(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut)
{
    const nlohmann::json* member = FindMember(pJson, pKey);
    if (!member || !member->is_object())
        return false;
    pOut = *member;
    return true;
}

bool ReadJsonArray(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut)
{
    const nlohmann::json* member = FindMember(pJson, pKey);
    if (!member || !member->is_array())
        return false;
    pOut = *member;
    return true;
}

std::string ReadJsonString(const nlohmann::json& pJson, const std::string& pKey, const std::string& pDefault)
{
    const nlohmann::json* member = FindMember(pJson, pKey);
    if (!member || !member->is_string())
        return pDefault;
    return member->get_ref<const std::string&>();
}

int ReadJsonInt(const nlohmann::json& pJson, const std::string& pKey)
{
    const nlohmann::json* member = FindMember(pJson, pKey);
    if (!member)
        return 0;
    // Through uint32_t so that the low 32 bits are kept for any 64-bit value.
    if (member->is_number_unsigned())
        return static_cast<int>(static_cast<uint32_t>(member->get<uint64_t>()));
    if (member->is_number_integer())
        return static_cast<int>(static_cast<uint32_t>(member->get<int64_t>()));
    return 0;
}

float ReadJsonFloat(const nlohmann::json& pJson, const std::string& pKey, float pDefault)
{
    const nlohmann::json* member = FindMember(pJson, pKey);
    if (!member || !member->is_number())
        return pDefault;
    // A double beyond float's range converted directly is undefined: out-of-range values become
    // infinities, as rounding to float would give them.
    const double value = member->get<double>();
    if (value > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
