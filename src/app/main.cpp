#include "app/tessavane_main.h"

int main(int argc, char** argv) { return tessavane::TessavaneMain::main(argc, argv); }
