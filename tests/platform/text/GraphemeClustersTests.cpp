// User-perceived characters: combining marks, emoji sequences and CR LF stay
// whole, and canonically equivalent spellings give equal characters.
#include <gtest/gtest.h>

#include "platform/text/GraphemeClusters.h"

using platform::text::graphemeClusters;

TEST(GraphemeClusters, SplitsIntoUserPerceivedCharactersInComposedForm) {
    EXPECT_TRUE(graphemeClusters("").empty());
    EXPECT_EQ(graphemeClusters("ab"), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(graphemeClusters("e\u0301x"), (std::vector<std::u16string>{u"\u00E9", u"x"}));
    EXPECT_EQ(graphemeClusters("\u00E9x"), graphemeClusters("e\u0301x"));
    EXPECT_EQ(graphemeClusters("a\r\nb").size(), 3u);
    EXPECT_EQ(graphemeClusters("\U0001F44D\U0001F3FD!").size(), 2u);
    EXPECT_EQ(graphemeClusters("\xFF").size(), 1u);
}
