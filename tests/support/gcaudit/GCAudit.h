// Write-barrier audit for test programs: checks, at every collector
// checkpoint, that each reference a script object holds to an array or
// object went through GC_WriteBarrier since the previous checkpoint, unless
// it was already held then.
//
// Containers the collector treats as roots at every step (instances, pinned
// ds proxies and the root set, object kinds 1 and 7) are not checked, nor
// references to objects it marks in every cycle (live instances, pinned
// objects) or never sweeps (objects outside the object table).
// Objects are told apart by their object-table slot, creation epoch and
// address together, so a slot reused by a new object counts as a new object.
#pragma once

#include <cstdint>
#include <string>

class CScriptObject;

// Starts watching the barrier and the checkpoints; what exists now is the
// baseline. `report` receives one text per checkpoint that found references
// the barrier did not see.
void GCAudit_Start(void (*report)(const std::string& text));
void GCAudit_Stop();
bool GCAudit_Active();
// Runs a checkpoint now (what GC_Checkpoint does while the audit is on).
// Returns the number of unbarriered references found.
int64_t GCAudit_Check(const char* where);
// Unbarriered references found since the audit started.
int64_t GCAudit_TotalFound();
