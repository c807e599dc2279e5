// Template filling for settings texts: equal to fmt for well-formed
// templates, an empty result (never an exception) for anything else.

#include "TemplateText.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

TEST(TemplateTextTest, WellFormedTemplatesGiveWhatFmtGives)
{
    const std::string name = "Amy{0}";  // braces in an argument are not placeholders
    const std::string title = "舰长";
    for (const char* pattern : {"欢迎{0}，最喜欢你捏", "{1}{0}来给主播打call啦", "{0}{0}{1}", "感谢{}的关注", "{}和{}",
                                "no placeholder", "{{0}} is {0}", "}}{{", "{0:}", "", "{1}"}) {
        SCOPED_TRACE(pattern);
        const auto rendered = RenderTemplate(pattern, {name, title});
        ASSERT_TRUE(rendered.has_value());
        EXPECT_EQ(*rendered, fmt::format(fmt::runtime(pattern), name, title));
    }
}

TEST(TemplateTextTest, MalformedTemplatesGiveNothing)
{
    for (const char* pattern : {"{2}", "{}{}{}", "{", "}", "欢迎{0", "{x}", "{00}", "{01}", "{}{0}", "{0}{}", "{0:>5}",
                                "{-1}", "{99999999999999999999}"}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(RenderTemplate(pattern, {"Amy", "舰长"}).has_value());
    }
}

}  // namespace
