// The one wildcard matcher of the library. cPath::WildcardMatch and the layer's directory
// searches both use it, each adding its own rule on top (cPath: an empty pattern matches every
// name; searches: a final ".*" also matches a name without a dot).
//
// '*' matches a run of characters, '?' any one character, and every other character matches
// itself with ASCII letters folded. The two callers differ in how long a '*' that ends the
// pattern must be: the layer's searches let it match nothing, cPath needs one character.
// Any other '*' may match nothing.
//
// Threads: a pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "Platform/Platform.h"

namespace Quenstrel::Platform
{

// Whether the whole name matches the whole pattern, a '*' that ends the pattern taking at least
// `finalStarMinimum` characters. O(name x pattern) at worst, whatever the pattern: no
// backtracking.
QUENSTREL_COMMON_API bool WildcardMatch(std::u16string_view name, std::u16string_view pattern, size_t finalStarMinimum);

}  // namespace Quenstrel::Platform
