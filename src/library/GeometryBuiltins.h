// Script builtins of point distances, directions, dot products, angle
// differences and the comparison epsilon.
#pragma once

void Library_RegisterGeometryBuiltins();
