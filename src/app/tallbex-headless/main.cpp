// `tallbex-headless`: the resident monitor without windows and the one-shot
// actions, without the widget, GUI or GL libraries. `tallbex` hands over to
// it whenever it shows no window.

#include "../tallbex/Program.h"

int main(int argc, char* argv[])
{
    return RunProgram(argc, argv, nullptr);
}
