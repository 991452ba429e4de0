/*
 * Holds the one pointer through which graphics code reaches its device.
 */
#include "graphics/GpuDevice.h"

// Null until a platform device is stored here.
GpuDevice* g_GpuDevice = nullptr;
