#include "launcher_ship/app.h"

int main(int argc, char** argv) { return launcher_ship::run_app(argc, argv); }
