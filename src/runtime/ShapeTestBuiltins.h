// point_in_rectangle, point_in_triangle, point_in_circle,
// rectangle_in_rectangle, rectangle_in_triangle and rectangle_in_circle.
#pragma once

// Registers the six in their Game group order.
void Runtime_RegisterShapeTestBuiltins();

// The point-in-triangle rule of the builtins (edges P1P2 and P1P3 inside,
// P2P3 outside, a degenerate triangle contains nothing).
bool Geometry_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3);
// 0 apart, 1 the first rectangle inside the second, 2 overlapping.
int Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                  float dy2);
int Geometry_RectangleInTriangle(double sx1, double sy1, double sx2, double sy2, double x1, double y1, double x2,
                                 double y2, double x3, double y3);
int Geometry_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r);
