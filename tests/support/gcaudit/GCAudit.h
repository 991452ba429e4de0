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
struct GCAuditCounts {
    int64_t checkpoints;
    int64_t checkedReferences;  // new references compared with the barrier's
    int64_t found;
};
GCAuditCounts GCAudit_Counts();

// Runs the audit for its lifetime and collects what it finds (an audit that
// was running before goes on afterwards, from a new baseline). For tests
// that check given store paths whatever the test program's own setting.
class GCAuditSession {
public:
    GCAuditSession();
    ~GCAuditSession();
    GCAuditSession(const GCAuditSession&) = delete;
    GCAuditSession& operator=(const GCAuditSession&) = delete;
    // Runs a checkpoint; what it and the checkpoints passed since the last
    // call found, "" when the barrier saw every new reference.
    std::string Check(const char* where);

private:
    void (*m_outerReport)(const std::string&);
};
