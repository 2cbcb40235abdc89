// Deeply nested JSON text for the tests of the frame depth limit, built as text: a value that
// deep could not even be printed by the JSON library.
#pragma once

#include <string>

namespace TestSupport
{

// levels objects and arrays in turn, the outermost an object, around a number:
// {"a":[{"a":[...1...]}]}. Compact, so that it reads back as the same text.
inline std::string NestedJson(int levels)
{
    std::string open, close;
    for (int i = 0; i < levels; ++i)
    {
        open += i % 2 == 0 ? "{\"a\":" : "[";
        close += i % 2 == 0 ? '}' : ']';
    }
    return open + "1" + std::string(close.rbegin(), close.rend());
}

}  // namespace TestSupport
