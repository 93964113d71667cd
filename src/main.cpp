/*
 * Passes the command line to run_app, whose result becomes the exit status.
 */
#include "app/ui/startup.h"

int main(int argc, char** argv) { return app::run_app(argc, argv); }
