// Brackenfel, the showcase of the engine.

#include "Program.h"

int main(int argc, char** argv) { return Brackenfel::Main(argc, argv); }
