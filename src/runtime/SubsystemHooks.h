// Calls that rooms, instances, the frame and the main loop make up into the
// subsystems that land above the runtime (layers, collision, physics,
// graphics, audio, input, ...). One small table per domain, each in its own
// header beside the runtime code that calls it (runtime/LayerHooks.h,
// runtime/PhysicsHooks.h, runtime/GraphicsHooks.h, ...). The owning
// subsystem fills its own table by field name when it starts, e.g.
//     g_PhysicsHooks.createBody = Physics_CreateBody;
// Each default says in one line what happens until that subsystem is there.
// Calls down the layers are direct calls and never go through these tables.
// The defaults of every table are in SubsystemHooks.cpp.
#pragma once

// Restores the defaults of every runtime hook table (tests).
void SubsystemHooks_Reset();
