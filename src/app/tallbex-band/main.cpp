#include "core/TerminalText.h"
#include "display/DeskBandReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    InstallTerminalMessageHandler();
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.setApplicationDescription(
        QStringLiteral("The live rates of the running Tallbex monitor, for panels and status bars."));
    Parser.addHelpOption();
    const QCommandLineOption Text(QStringLiteral("text"), QStringLiteral("Print one line of rates a second."));
    const QCommandLineOption Json(QStringLiteral("json"),
                                  QStringLiteral("Print one line of JSON a second (waybar's custom module)."));
    Parser.addOption(Text);
    Parser.addOption(Json);
    Parser.process(App);
    if (!Parser.isSet(Text) && !Parser.isSet(Json)) {
        WriteErrorLine(QStringLiteral("tallbex-band: --text or --json"));
        return 2;
    }
    TBandPrinter Printer(Parser.isSet(Json), stdout);
    Printer.Start();
    return App.exec();
}
