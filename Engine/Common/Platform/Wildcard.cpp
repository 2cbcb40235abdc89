#include "Platform/Wildcard.h"

#include "Platform/Text.h"

namespace Quenstrel::Platform
{

namespace
{

// One text between stars placed at name[at]: '?' stands for any one character.
bool SegmentMatchesAt(std::u16string_view name, size_t at, std::u16string_view segment)
{
    for (size_t k = 0; k < segment.size(); ++k)
        if (segment[k] != u'?' && ToLower(segment[k]) != ToLower(name[at + k]))
            return false;
    return true;
}

}  // namespace

// The text before the first '*' must start the name and the text after the last one must end
// it; each text between two stars must occur in order. Placing each inner text at its leftmost
// match leaves the most room for the rest, so no choice is ever undone.
bool WildcardMatch(std::u16string_view name, std::u16string_view pattern, size_t finalStarMinimum)
{
    const size_t firstStar = pattern.find(u'*');
    if (firstStar == std::u16string_view::npos)
        return name.size() == pattern.size() && SegmentMatchesAt(name, 0, pattern);
    if (firstStar > name.size() || !SegmentMatchesAt(name, 0, pattern.substr(0, firstStar)))
        return false;
    size_t position = firstStar;
    size_t cursor = firstStar + 1;
    for (;;)
    {
        const size_t nextStar = pattern.find(u'*', cursor);
        if (nextStar == std::u16string_view::npos)
        {
            const std::u16string_view tail = pattern.substr(cursor);
            const size_t left = name.size() - position;
            if (tail.empty())
                return left >= finalStarMinimum;
            return tail.size() <= left && SegmentMatchesAt(name, name.size() - tail.size(), tail);
        }
        const std::u16string_view segment = pattern.substr(cursor, nextStar - cursor);
        bool found = false;
        for (size_t at = position; at + segment.size() <= name.size(); ++at)
            if (SegmentMatchesAt(name, at, segment))
            {
                position = at + segment.size();
                found = true;
                break;
            }
        if (!found)
            return false;
        cursor = nextStar + 1;
    }
}

}  // namespace Quenstrel::Platform
