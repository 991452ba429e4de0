#pragma once
// Hands the script layer's services (error raiser, text-to-number parsers,
// variable ids, debug output) to the core value layer.
void VM_InstallCoreServices();
