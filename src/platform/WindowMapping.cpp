/*
 * Turns a window pixel into a room position or a view number. The pixel loses the letterbox
 * offset, is scaled to application pixels and is then tested against the views' ports from the
 * highest number down. Everything is read from the MapState passed in, so nothing is kept between
 * calls.
 */
#include "platform/WindowMapping.h"

#include <cmath>

namespace {

// Counted views: visible, and (views 0..7) a visible room view drawn to the screen.
bool Counted(const MapState& s, int32_t n) {
    // Views from 8 up never count, although the loops below start at the last view.
    const MapView& v = s.views[n];
    return v.visible && n < kRoomViewCount && v.roomViewVisible && v.surfaceId == -1;
}

// x scaled from window to application pixels: (x - offset) * size / (client - 2 offset) / scale.
double Scale(int32_t x, int32_t offset, int32_t size, int32_t client, float scale) {
    // The offset is taken off both sides. With client 1000, offset 100, size 400 and scale 2, x
    // 500 gives 400 * 400 / 800 = 200, then 100.
    const double extent = static_cast<double>(client) - 2.0 * offset;
    double v = static_cast<double>(x) - offset;
    if (extent > 0) v = v * size / extent;
    if (scale != 0.0f) v /= scale;
    return v;
}

// Window pixel to the view's unshifted port space (step 2 before the port offset).
void PortSpace(const MapState& s, int32_t x, int32_t y, int32_t* px, int32_t* py) {
    // The casts cut toward zero, so -0.5 becomes 0.
    int32_t ox = 0, oy = 0;
    Letterbox_Offsets(s, &ox, &oy);
    *px = static_cast<int32_t>(Scale(x, ox, s.appWidth, s.clientWidth, s.scaleX));
    *py = static_cast<int32_t>(Scale(y, oy, s.appHeight, s.clientHeight, s.scaleY));
}

bool InPort(const MapView& v, int32_t px, int32_t py) {
    // Right and bottom edges are outside, so two ports side by side never both hold a pixel.
    return px >= v.portX && px < v.portX + v.portW && py >= v.portY && py < v.portY + v.portH;
}

}  // namespace

void Letterbox_Offsets(const MapState& s, int32_t* x, int32_t* y) {
    *x = 0;
    *y = 0;
    // Zero sizes leave here, before the divisions below.
    if (!s.appSurfaceInUse || !s.keepAspect || s.appWidth <= 0 || s.appHeight <= 0) return;
    const double a = static_cast<double>(s.appWidth) / s.appHeight;
    const double dw = s.displayWidth, dh = s.displayHeight;
    // Bars go above and below when the display is taller than the surface's shape. A 1600x900
    // surface on 1920x1200 fills 1080 rows, so y is 60.
    if (dh > dw / a) *y = static_cast<int32_t>(std::lround((dh - dw * (static_cast<double>(s.appHeight) / s.appWidth)) * 0.5));
    else *x = static_cast<int32_t>(std::lround((dw - a * dh) * 0.5));
}

bool View_WindowToRoom(const MapState& s, int32_t view, int32_t x, int32_t y, int32_t* outX, int32_t* outY,
                       bool throughCamera) {
    if (view < 0 || view >= kMapViewCount) return false;
    const MapView& v = s.views[view];
    if (!v.visible || v.portW == 0 || v.portH == 0) return false;
    int32_t px = 0, py = 0;
    PortSpace(s, x, y, &px, &py);
    px -= static_cast<int32_t>(v.portX);
    py -= static_cast<int32_t>(v.portY);
    if (throughCamera && v.inverseViewProjection) {
        const float* m = v.inverseViewProjection;
        // Port pixels become -1..1 for the matrix: px 100 in a port 400 wide gives -0.5.
        const double nx = px / static_cast<double>(v.portW) * 2.0 - 1.0;
        const double ny = py / static_cast<double>(v.portH) * 2.0 - 1.0;
        *outX = static_cast<int32_t>(m[0] * nx + m[4] * ny + m[12] + 0.5);
        *outY = static_cast<int32_t>(m[1] * nx + m[5] * ny + m[13] + 0.5);
    } else {
        *outX = px;
        *outY = py;
    }
    return true;
}

void Window_MapToRoom(const MapState& s, int32_t x, int32_t y, int32_t* outX, int32_t* outY, bool throughCamera) {
    if (s.hasRoom) {
        bool any = false;
        for (int32_t n = kMapViewCount - 1; n >= 0 && !any; --n) any = Counted(s, n);
        if (any) {
            int32_t px = 0, py = 0;
            PortSpace(s, x, y, &px, &py);
            for (int32_t n = kMapViewCount - 1; n >= 0; --n) {
                if (!Counted(s, n)) continue;
                // Written before the port test, so when no port holds the point the result of the
                // last view tried stays. A view with an empty port writes nothing.
                View_WindowToRoom(s, n, x, y, outX, outY, throughCamera);
                if (InPort(s.views[n], px, py)) return;
            }
            return;
        }
    }
    int32_t ox = 0, oy = 0;
    Letterbox_Offsets(s, &ox, &oy);
    // With no counted view the room is stretched over the area inside the letterbox, without the
    // port scale factors: a room 640 wide in a 1280 client maps x 320 to 160.
    const int32_t w = s.hasRoom ? s.roomWidth : 1;
    const int32_t h = s.hasRoom ? s.roomHeight : 1;
    // Without a room the factor is 1: the point only loses the letterbox.
    *outX = s.hasRoom ? static_cast<int32_t>(Scale(x, ox, w, s.clientWidth, 1.0f)) : x - ox;
    *outY = s.hasRoom ? static_cast<int32_t>(Scale(y, oy, h, s.clientHeight, 1.0f)) : y - oy;
}

int32_t View_FindAtWindowPoint(const MapState& s, int32_t x, int32_t y) {
    if (!s.hasRoom) return -1;
    int32_t px = 0, py = 0;
    PortSpace(s, x, y, &px, &py);
    // Unlike Window_MapToRoom, a point outside the ports gets no fallback view.
    for (int32_t n = kMapViewCount - 1; n >= 0; --n)
        if (Counted(s, n) && InPort(s.views[n], px, py)) return n;
    return -1;
}
