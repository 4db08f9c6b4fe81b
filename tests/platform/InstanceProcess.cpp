// tallbex-test-instance KEY [MESSAGE]
//
// One start of a resident program, for the single-instance tests. Prints
// "first" when it becomes the resident instance, then "message TEXT" for each
// message a later start delivers, until it is killed (or after 60 seconds, so
// a failed test leaves nothing behind). A later start prints "delivered" or
// "no answer: REASON" and exits; a refused runtime folder prints "error: TEXT".

#include "core/Exceptions.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

void Say(const QString& Text)
{
    std::printf("%s\n", Text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication App(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tallbex-test-instance KEY [MESSAGE]\n");
        return 2;
    }
    const QString Message =
        argc == 3 ? QString::fromLocal8Bit(argv[2]) : TSingleInstance::SecondInstanceMessage;
    TSingleInstance Instance(QString::fromLocal8Bit(argv[1]));
    try {
        switch (Instance.Start(Message)) {
        case TInstanceRole::irFirst:
            break;
        case TInstanceRole::irDelivered:
            Say(QStringLiteral("delivered"));
            return 0;
        case TInstanceRole::irNoAnswer:
            Say(QStringLiteral("no answer: ") + Instance.DeliveryError());
            return 1;
        }
    } catch (const Exception& E) {
        Say(QStringLiteral("error: ") + E.Message());
        return 1;
    }
    QObject::connect(&Instance, &TSingleInstance::MessageReceived,
                     [](const QString& Text) { Say(QStringLiteral("message ") + Text); });
    QTimer::singleShot(60000, &App, &QCoreApplication::quit);
    Say(QStringLiteral("first"));
    return App.exec();
}
