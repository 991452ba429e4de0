// Script-built debug views: each view is a window of the overlay holding
// collapsible sections, each section a list of controls bound to debug
// references. The "DebugView" window draws every view; new sections go to
// the current view and new controls to its current section, with "Default"
// records made where none is current.
#pragma once

#include <cstdint>
#include <string>

struct RValue;
class CInstance;
class ScriptThrow;

// Draws every view (the DebugView window's content).
void DebugViews_Draw();
// The "Views" menu: one item per view, ticked when it is visible.
void DebugViews_MenuItems();

// Copy and paste of a section's values as JSON (the clipboard's text).
struct DbgSection;
void DebugViews_CopySection(DbgSection* section);
void DebugViews_PasteSection(DbgSection* section, const char* text);

// The text of a value thrown out of script code the overlay ran: an error's
// message, or the value itself.
std::string DebugViews_ThrownMessage(const ScriptThrow& thrown);

void DebugViews_RegisterBuiltins();
