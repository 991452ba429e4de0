// The moments extensions run code outside script calls: the DLL
// initialisers when the game file is read, the pre-graphics call named in
// options.ini, and each file's init and final functions at game start and
// end.
#pragma once

// Loads the DLL of every extension file, registers its functions, fills
// the per-id tables and calls each DLL's initialiser with the interface table.
void Extension_Initialize();
// The DLL of the first existing file of a '|'-separated list gets the
// argument text through its "PreGraphicsInitialisation" export.
void Extension_PreGraphicsInit(const char* fileList, const char* argument);
// False (after a script error) when one is missing or fails.
bool Extension_CallInitFunctions();
bool Extension_CallFinalFunctions();
// The final functions of a game that ends without its game end (an uncaught
// script error ends the program from inside the game): once, raising nothing.
void Extension_CallOwedFinalFunctions();
