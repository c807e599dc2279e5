#include "SafePathComponent.h"

#include <gtest/gtest.h>

namespace {

TEST(SafePathComponentTest, MakesOneHarmlessComponent)
{
    struct Case {
        QString name;
        QString expected;
    };
    const QString sixtyThree(63, u'a');
    const Case cases[] = {
        {QStringLiteral("阿强"), QStringLiteral("阿强")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("a\\b"), QStringLiteral("a_b")},
        {QStringLiteral("../../x"), QStringLiteral("_.._x")},
        {QStringLiteral("..\\..\\x"), QStringLiteral("_.._x")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("_etc_passwd")},
        {QStringLiteral("C:\\Windows"), QStringLiteral("C__Windows")},
        {QStringLiteral("a<b>c:d\"e|f?g*h"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {QStringLiteral("x\ty\n\u007f\u0085z"), QStringLiteral("x_y___z")},
        {QStringLiteral("  .name. . "), QStringLiteral("name")},
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("con.txt"), QStringLiteral("_con.txt")},
        {QStringLiteral("Nul"), QStringLiteral("_Nul")},
        {QStringLiteral("COM1"), QStringLiteral("_COM1")},
        {QStringLiteral("lpt9"), QStringLiteral("_lpt9")},
        {QStringLiteral("COM\u00B9"), QStringLiteral("_COM\u00B9")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("CONSOLE"), QStringLiteral("CONSOLE")},
        {QStringLiteral(""), QStringLiteral("42")},
        {QStringLiteral("."), QStringLiteral("42")},
        {QStringLiteral(".."), QStringLiteral("42")},
        {QStringLiteral(" . .. "), QStringLiteral("42")},
        {QString(70, u'字'), QString(64, u'字')},
        // The cut never splits a surrogate pair, and what it exposes is stripped again.
        {sixtyThree + QStringLiteral("😀b"), sixtyThree},
        {QString(62, u'a') + QStringLiteral(". bbb"), QString(62, u'a')},
    };
    for (const Case& c : cases) { EXPECT_EQ(SafePathComponent(c.name, 42), c.expected) << c.name.toStdString(); }
}

}  // namespace
