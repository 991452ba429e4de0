/*
 * Reads the machine id from the system's file, giving a fixed text when it is missing, empty or
 * overlong.
 */
#include "platform/MachineId.h"

#include <fstream>

std::string Platform_GetMachineGuid() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (!in || !std::getline(in, id)) return "NOT SUPPORTED";
    while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
    if (id.empty() || id.size() > 1023) return "NOT SUPPORTED";
    return id;
}
