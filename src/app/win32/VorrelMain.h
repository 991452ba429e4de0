#pragma once
// Vorrel.exe's entry, callable by test programs that bring a seam of their
// own (afterStart runs once the game has started, before the first frame).

// True when VORREL_DIALOGS=log: dialogs print their text instead of
// blocking an unattended run.
bool Vorrel_DialogsToLog();
int Vorrel_Main(void (*afterStart)());
