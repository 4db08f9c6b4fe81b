// What reaches a terminal or the log: the filter's cases. A terminal's own
// reading of the programs' output is in tests/app and tests/reports.

#include "core/TerminalText.h"

#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(TerminalTextTest, ControlsGoAndLongTextIsCut)
{
    const QString Ellipsis(QChar(0x2026));
    const struct
    {
        QString Text;
        QString Shown;
    } Cases[] = {
        {QStringLiteral("plain text, ä ß €"), QStringLiteral("plain text, ä ß €")},
        // An escape sequence loses its escape: what is left is shown, not obeyed.
        {QStringLiteral("\x1b[31mred\x1b[0m"), QStringLiteral("[31mred[0m")},
        {QStringLiteral("\x1b]0;title\x07name"), QStringLiteral("]0;titlename")},
        {QStringLiteral("a\u009b31mb"), QStringLiteral("a31mb")},   // C1 CSI
        {QStringLiteral("a\u0085b\u007fc"), QStringLiteral("abc")}, // NEL, DEL
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("after"), QStringLiteral("nulafter")},
        {QStringLiteral("bell\x07\x08\x08!"), QStringLiteral("bell!")},
        // Blank controls part words with one space, and none at the ends.
        {QStringLiteral("\r\n  first\r\n\tsecond\n"), QStringLiteral("  first second")},
        {QStringLiteral("a\t\tb"), QStringLiteral("a b")},
        // Half a surrogate pair is no character; a whole one stays.
        {QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"), QStringLiteral("xy")},
        {QString::fromUtf8("\xF0\x9F\x98\x80 ok"), QString::fromUtf8("\xF0\x9F\x98\x80 ok")},
        {QString(), QString()},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(TerminalText(Case.Text), Case.Shown) << Case.Text.toStdString();

    // A megabyte is cut to the limit, the ellipsis included.
    const QString Huge(1 << 20, u'x');
    const QString Cut = TerminalText(Huge);
    EXPECT_EQ(Cut.size(), TerminalTextLimit);
    EXPECT_TRUE(Cut.endsWith(Ellipsis));
    EXPECT_EQ(TerminalText(QString(10, u'x'), false, 10), QString(10, u'x'));
    EXPECT_EQ(TerminalText(QString(11, u'x'), false, 10), QString(9, u'x') + Ellipsis);
    // The cut never splits a character.
    const QString Faces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(6);
    const QString CutFaces = TerminalText(Faces, false, 6);
    EXPECT_EQ(CutFaces, QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2) + Ellipsis);
}

TEST(TerminalTextTest, KeptLinesAreEachCleanedAndCut)
{
    EXPECT_EQ(TerminalText(QStringLiteral("one\x1b[2J\r\ntwo\tcols\r\n"), true),
              QStringLiteral("one[2J\r\ntwo cols\r\n"));
    EXPECT_EQ(TerminalText(QStringLiteral("a\nb\rc\n"), true), QStringLiteral("a\nb c\n"));
    // The limit is per line: a long table stays whole, a long line is cut.
    const QString Line(50, u'-');
    const QString Table = (Line + u'\n').repeated(100);
    EXPECT_EQ(TerminalText(Table, true, 60), Table);
    EXPECT_EQ(TerminalText(QString(70, u'x') + QStringLiteral("\nshort"), true, 60),
              QString(59, u'x') + QChar(0x2026) + QStringLiteral("\nshort"));
}

// Qt's own warnings (and the program's qWarning) reach standard error only
// through the filter once the program installed it.
TEST(TerminalTextTest, QtMessagesAreFilteredToo)
{
    QTemporaryFile Captured;
    ASSERT_TRUE(Captured.open());
    std::fflush(stderr);
    const int Saved = ::dup(STDERR_FILENO);
    ASSERT_GE(Saved, 0);
    ASSERT_GE(::dup2(Captured.handle(), STDERR_FILENO), 0);
    InstallTerminalMessageHandler();
    qWarning("warned: %s", "a\x1b]2;title\ab\x1b[2J");
    std::fflush(stderr);
    ::dup2(Saved, STDERR_FILENO);
    ::close(Saved);
    Captured.seek(0);
    const QByteArray Text = Captured.readAll();
    EXPECT_TRUE(Text.contains("warned: a]2;titleb[2J")) << Text.toStdString();
    EXPECT_FALSE(Text.contains('\x1b')) << Text.toStdString();
    EXPECT_FALSE(Text.contains('\x07')) << Text.toStdString();
}

} // namespace
