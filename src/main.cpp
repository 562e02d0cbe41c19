/*
 * Program entry: passes argc and argv unchanged to workers::app::process_entry.
 */
#include "lib/app.h"

// Falling off the end of main returns exit status 0.
int main(int argc, char** argv) { workers::app::process_entry(argc, argv); }
