// Without a display the one monitor is the window's client area.
#include "platform/Monitors.h"
#include "platform/SharedBlock.h"

std::vector<MonitorRect> Display_ListMonitors() {
    const SharedVorrelBlock& b = SharedBlock();
    return {MonitorRect{0, 0, b.clientWidth, b.clientHeight}};
}
