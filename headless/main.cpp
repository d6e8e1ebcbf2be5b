#include "program.h"

int main(int argc, char* argv[]) {
    return quenlith::headless::RunProgram(argc, argv);
}
