// Typed reads of one member of an incoming Stream Deck message, with a default when the member is
// missing or of another type. The connection layer reads the common fields of every message with
// them and the plugin's handlers read their payload keys the same way. None of them throws for a
// missing member or one of the wrong type. Pure functions: safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// True and pOut = a copy of the member when pJson is an object holding pKey and the member is an
// object; otherwise false and pOut unchanged.
bool ReadJsonObject(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut);

// The same for a member that is an array.
bool ReadJsonArray(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut);

// The member when it exists and is a string, otherwise pDefault.
std::string ReadJsonString(const nlohmann::json& pJson, const std::string& pKey, const std::string& pDefault = std::string());

// The member when it is a signed or unsigned integer, cut to its low 32 bits; otherwise 0 (a
// floating-point number, a boolean or a string too).
int ReadJsonInt(const nlohmann::json& pJson, const std::string& pKey);

// The member converted to float when it is any number; otherwise pDefault (a boolean too).
float ReadJsonFloat(const nlohmann::json& pJson, const std::string& pKey, float pDefault);
