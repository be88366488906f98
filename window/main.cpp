/*
 * Hands the command line to RunProgram and returns its result as the exit code.
 */
#include "window/Program.h"

int main(int argc, char** argv) {
    return Corvantis::RunProgram(argc, argv);
}
