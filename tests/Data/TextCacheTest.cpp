// cTextCache against the plain rule: a text is shared only with a kept text of the very same
// code units, at every length the cache keeps, whichever unit (or byte of a unit) differs.
#include <gtest/gtest.h>

#include <string>

#include "Data/TextCache.h"

using namespace Quenstrel::Common;

namespace
{

const char16_t* Units(const cString& pText) { return pText; }

}  // namespace

TEST(cTextCache, SharesOnlyTextsOfTheSameUnits)
{
    cTextCache cache;
    // Units that differ in their low byte, their high byte, or in case only.
    const char16_t kOthers[] = {u'b', u'\u0161', u'A', u'\u4e2d'};
    for (int length = 1; length <= cTextCache::kMaxLength + 1; ++length)
    {
        std::u16string text(size_t(length), u'a');
        text[size_t(length - 1)] = u'z';  // the same slot stays in play for every variant's end
        cString longer;
        const cString first = cache.Share(text.data(), length, longer);
        ASSERT_EQ(std::u16string(first.View()), text) << length;
        // The same units again give the kept string while the cache keeps this length.
        cString again = cache.Share(text.data(), length, longer);
        EXPECT_EQ(std::u16string(again.View()), text) << length;
        EXPECT_EQ(Units(again) == Units(first), length <= cTextCache::kMaxLength) << length;
        for (int at = 0; at < length; ++at)
            for (char16_t other : kOthers)
            {
                std::u16string changed = text;
                changed[size_t(at)] = other;
                if (changed == text)
                    continue;
                const cString shared = cache.Share(changed.data(), length, longer);
                ASSERT_EQ(std::u16string(shared.View()), changed) << "length " << length << " at " << at;
                // And the first text is not taken for its variant the other way round.
                const cString back = cache.Share(text.data(), length, longer);
                ASSERT_EQ(std::u16string(back.View()), text) << "length " << length << " at " << at;
            }
    }
}
