// Stand-ins the programs bring until their own groups are part of the
// engine. None is left: keyboard_check now comes with the input builtins'
// Interaction group. Each stand-in is registered only while its name is free.
#include "GameHost.h"

void Host_RegisterStandInBuiltins() {}
