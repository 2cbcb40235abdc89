// Reading incoming Stream Deck messages: the parse of a received frame, bounded in depth, and
// typed reads of one member with a default when the member is missing or of another type. The
// connection layer parses every frame and reads its common fields with them; the plugin's
// handlers read their payload keys the same way. None of them throws for a missing member or one
// of the wrong type. Pure functions: safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The deepest nesting of arrays and objects a received frame may have; each array or object
// counts one level, so {"payload":{"settings":{}}} has three. Copying, comparing and serialising
// a JSON value recurse once per level (destroying it does not), and the plugin's handlers copy
// and serialise what they read: about 120 bytes of stack a level in an optimised build, 1.7 KB
// in a debug build under AddressSanitizer. At this limit that is some 16 KB, or 220 KB under the
// sanitizers, well within any thread's stack; the Stream Deck's own frames nest less than ten
// deep.
constexpr int kMaxJsonDepth = 128;

// Parses a received frame's text into pOut. False, pOut then null, for text that is not JSON and
// for a frame nested deeper than kMaxJsonDepth: such a frame is refused as the parser reaches
// the level past the limit, and nothing below that level is ever built. Never throws.
bool ParseJsonFrame(const std::string& pText, nlohmann::json& pOut);

// True and pOut = a copy of the member when pJson is an object holding pKey and the member is an
// object; otherwise false and pOut unchanged.
bool ReadJsonObject(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut);

// As ReadJsonObject, but the member is moved into pOut and left null in pJson: for a message read
// once, so that its payload is never copied.
bool TakeJsonObject(nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut);

// The same as ReadJsonObject for a member that is an array.
bool ReadJsonArray(const nlohmann::json& pJson, const std::string& pKey, nlohmann::json& pOut);

// The member when it exists and is a string, otherwise pDefault.
std::string ReadJsonString(const nlohmann::json& pJson, const std::string& pKey, const std::string& pDefault = std::string());

// The member when it is a signed or unsigned integer, cut to its low 32 bits; otherwise 0 (a
// floating-point number, a boolean or a string too).
int ReadJsonInt(const nlohmann::json& pJson, const std::string& pKey);

// The member converted to float when it is any number; otherwise pDefault (a boolean too).
float ReadJsonFloat(const nlohmann::json& pJson, const std::string& pKey, float pDefault);
