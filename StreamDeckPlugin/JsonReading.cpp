#include "JsonReading.h"

#include <cstdint>
#include <limits>
#include <utility>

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

bool ParseJsonFrame(const std::string& pText, nlohmann::json& pOut)
{
    // The parser itself keeps its levels on the heap; only the value it builds is deep. A level
    // past the limit is discarded before it is built, and from then on everything is, so that
    // the rest of the frame costs no more than reading it.
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t limit = [&tooDeep](int pDepth, nlohmann::json::parse_event_t pEvent,
                                                               nlohmann::json&) {
        if (!tooDeep && (pEvent == nlohmann::json::parse_event_t::object_start ||
                         pEvent == nlohmann::json::parse_event_t::array_start))
            tooDeep = pDepth >= kMaxJsonDepth;  // pDepth counts the levels around the new one
        return !tooDeep;
    };
    nlohmann::json parsed = nlohmann::json::parse(pText, limit, false);
    if (tooDeep || parsed.is_discarded())
    {
        pOut = nullptr;
        return false;
    }
    pOut = std::move(parsed);
    return true;
}

bool ReadJsonObject(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut)
{
    const nlohmann::json* member = FindMember(pJson, pKey);
    if (!member || !member->is_object())
        return false;
    pOut = *member;
    return true;
}

bool TakeJsonObject(nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut)
{
    if (!pJson.is_object())
        return false;
    const auto it = pJson.find(pKey);
    if (it == pJson.end() || !it->is_object())
        return false;
    pOut = std::move(*it);
    *it = nullptr;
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
