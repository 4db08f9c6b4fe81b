/*
 * Shows the running monitor's rates either as lines on standard output or as a small strip window,
 * which can stand alone or sit inside a panel's window. The arguments are scanned by hand first,
 * because that choice decides which application object is built, and the option parser runs only
 * once that object exists. A bad --embed or --place value ends the program with code 2 before the
 * strip is shown.
 */
#include "core/TerminalText.h"
#include "display/BandWindow.h"
#include "display/DeskBandReader.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char* argv[])
{
    InstallTerminalMessageHandler();
    // The lines for status bars need no display: the application is chosen
    // before Qt looks for one.
    bool Lines = false;
    // --help counts as a line mode, so the usage text can be printed where there is no display.
    for (int I = 1; I < argc; ++I)
        Lines = Lines || std::strcmp(argv[I], "--text") == 0 || std::strcmp(argv[I], "--json") == 0 ||
                        std::strcmp(argv[I], "--help") == 0 || std::strcmp(argv[I], "-h") == 0;
    std::unique_ptr<QCoreApplication> App =
        Lines ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);

    QCommandLineParser Parser;
    Parser.setApplicationDescription(QStringLiteral(
        "The live graph of the running Tallbex monitor in a small strip, or its rates as lines "
        "for status bars."));
    Parser.addHelpOption();
    const QCommandLineOption Text(QStringLiteral("text"), QStringLiteral("Print one line of rates a second."));
    const QCommandLineOption Json(QStringLiteral("json"),
                                  QStringLiteral("Print one line of JSON a second (waybar's custom module)."));
    const QCommandLineOption Embed(QStringLiteral("embed"),
                                   QStringLiteral("Draw the strip inside the panel's window <id>."),
                                   QStringLiteral("id"));
    const QCommandLineOption Place(QStringLiteral("place"),
                                      QStringLiteral("The strip's size and place, as WxH+X+Y."),
                                      QStringLiteral("WxH+X+Y"));
    Parser.addOptions({Text, Json, Embed, Place});
    // Ends the program itself on --help or an unknown option, so the code below sees only known
    // options.
    Parser.process(*App);

    if (Lines) {
        // If both --text and --json are given, JSON wins.
        TBandPrinter Printer(Parser.isSet(Json), stdout);
        Printer.Start();
        return App->exec();
    }
    TBandWindow Window;
    if (Parser.isSet(Embed)) {
        bool Valid = false;
        // Base 0 lets the prefix choose the notation: 26 and 0x1a name the same window.
        const quintptr Id = Parser.value(Embed).toULongLong(&Valid, 0);
        if (!Valid || !Window.EmbedInto(Id)) {
            WriteErrorLine(QStringLiteral("tallbex-band: no window %1 to draw in").arg(Parser.value(Embed)));
            return 2;
        }
    }
    if (Parser.isSet(Place)) {
        // The position is optional, but only as a pair: 300x40 and 300x40+10+20 match, 300x40+10
        // does not. Five digits at most keep every number within an int.
        const QRegularExpressionMatch M =
            QRegularExpression(QStringLiteral("^(\\d{1,5})x(\\d{1,5})(?:\\+(\\d{1,5})\\+(\\d{1,5}))?$"))
                .match(Parser.value(Place));
        if (!M.hasMatch()) {
            WriteErrorLine(QStringLiteral("tallbex-band: --place WxH or WxH+X+Y"));
            return 2;
        }
        Window.resize(M.captured(1).toInt(), M.captured(2).toInt());
        if (M.hasCaptured(3))
            Window.move(M.captured(3).toInt(), M.captured(4).toInt());
    }
    Window.show();
    return App->exec();
}
