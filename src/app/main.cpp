/*
 * Passes the command line to tw::app::run and returns its exit status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return tw::app::run(argc, argv); }
