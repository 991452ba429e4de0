// game_change: the running game hands over to another one. On the test
// host the next game is a new pass of the program in this process (as
// -exit does); on Windows a child process of the same program, which takes
// the window's place and size from the shared block, while this process
// waits for the child's first frame and ends.
#pragma once

#include <string>
#include <vector>

// Launch parameters split into arguments: blanks separate them, double
// quotes group (and are dropped).
std::vector<std::string> GameChange_SplitParameters(const std::string& parameters);
// The arguments made into a command-line tail, each quoted on its own.
std::string GameChange_QuoteArguments(const std::vector<std::string>& arguments);
// The working directory of the next game: `requested` joined with a
// separator to `base` (an absolute `requested` stands alone), with "." and
// ".." resolved. Empty when it lies outside every one of `roots`.
std::string GameChange_WorkingDirectory(const std::string& base, const std::string& requested,
                                        const std::vector<std::string>& roots);

// Starts the change; false (after its message) when the next game cannot be
// started, and the running game goes on. On Windows a started child ends
// this process; on the test host the change is pending until this game ends.
bool GameChange_Start(const std::string& workingDirectory, const std::vector<std::string>& arguments);
// True where the next game runs in this process (the test host).
bool GameChange_InProcess();
// A change waits for this game to end (test host).
bool GameChange_Pending();
// The pending change as the next pass's command line; false when none.
// The working directory is entered. On Windows: waits for the child's
// first frame (at most 30 s) and ends this process (1 when the child ended
// without drawing).
bool GameChange_TakeRelaunch(std::string* commandLine);
