// tallbex-test-mover DBFILE FOLDER INIFILE
//
// Moves a usage database as the settings dialog does, for the test of a move
// that is killed half-way. After the first step of the copy it prints
// "copying" and waits for its standard input to close before it goes on;
// at the end it prints "moved" or "failed: REASON".

#include "core/Exceptions.h"
#include "store/DBMove.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tallbex-test-mover DBFILE FOLDER INIFILE\n");
        return 2;
    }
    bool Announced = false;
    try {
        DBMove::MoveDatabase(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                             QString::fromLocal8Bit(argv[3]), nullptr, [&](int Remaining, int) {
                                 if (Announced || Remaining == 0)
                                     return;
                                 Announced = true;
                                 std::printf("copying\n");
                                 std::fflush(stdout);
                                 while (std::getchar() != EOF) {
                                 }
                             });
        std::printf("moved\n");
        return 0;
    } catch (const Exception& E) {
        std::printf("failed: %s\n", E.Message().toLocal8Bit().constData());
        return 1;
    }
}
