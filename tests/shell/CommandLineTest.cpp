/*
 * Checks how arguments divide into switches with one dash or slash and options with two dashes,
 * and which error a bad line gives. FindSwitch is tested directly on a list from Args,
 * ParseCommandLine through the fields of its result.
 */
#include "shell/CommandLine.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

namespace {

QStringList Args(std::initializer_list<const char*> Items)
{
    QStringList Result;
    for (const char* Item : Items)
        Result << QString::fromUtf8(Item);
    return Result;
}

TEST(CommandLineTest, SwitchesMatchTheWholeArgumentAfterOneDashOrSlash)
{
    struct TCase
    {
        const char* Argument;
        bool Matches;
    };
    // Case is ignored, but the prefix must be a single character and the name complete, so a
    // trailing x or a second dash fails.
    const TCase Cases[] = {
        {"-regtosql", true},   {"/regtosql", true},   {"-RegToSQL", true},   {"regtosql", false},
        {"--regtosql", false}, {"-regtosqlx", false}, {"/xregtosql", false}, {"-", false},
    };
    // With -auto in front, a search that stopped at the first argument would miss the true cases.
    for (const TCase& Case : Cases)
        EXPECT_EQ(FindSwitch(Args({"-auto", Case.Argument}), QStringLiteral("regtosql")),
                  Case.Matches)
            << Case.Argument;
}

TEST(CommandLineTest, OptionValuesAreNeverSwitches)
{
    // Both values look like switches: /auto is a separate argument, /hello follows an equals sign.
    // Neither may be found by HasSwitch.
    const TCommandLine Line = ParseCommandLine(
        Args({"--db-dir", "/auto", "--interface=/hello", "-readonly", "--headless"}));
    ASSERT_EQ(Line.Error, QString());
    EXPECT_EQ(Line.DBDir, QStringLiteral("/auto"));
    EXPECT_EQ(Line.Interface, QStringLiteral("/hello"));
    EXPECT_TRUE(Line.Headless);
    EXPECT_TRUE(Line.HasSwitch(QStringLiteral("readonly")));
    EXPECT_FALSE(Line.HasSwitch(QStringLiteral("auto")));
    EXPECT_FALSE(Line.HasSwitch(QStringLiteral("hello")));
}

TEST(CommandLineTest, BadLinesAreRefusedWithTheReason)
{
    // An empty value after the equals sign is refused like a missing one.
    const std::pair<QStringList, QString> Cases[] = {
        {Args({"--interface"}), QStringLiteral("--interface needs a value")},
        {Args({"--interface="}), QStringLiteral("--interface needs a value")},
        {Args({"--db-dir="}), QStringLiteral("--db-dir needs a value")},
        {Args({"--frobnicate"}), QStringLiteral("unknown option --frobnicate")},
    };
    for (const auto& [Line, Error] : Cases)
        EXPECT_EQ(ParseCommandLine(Line).Error, Error) << Line.join(QLatin1Char(' ')).toStdString();
}

} // namespace
