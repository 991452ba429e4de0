#pragma once
// The start-up splash image: where it is and how it is fitted.

#include <cstddef>
#include <string>

// The image's rectangle in window pixels.
struct SplashRect {
    float left, top, right, bottom;
};

// Fits a texture into the window keeping its aspect: full height centred
// horizontally when the window is wider, full width centred vertically when
// it is taller; a zero height anywhere fills the window.
SplashRect Splash_Fit(int textureWidth, int textureHeight, int windowWidth, int windowHeight);
// "splash.png" in a folder (trailing separator or not).
std::string Splash_Path(const std::string& folder);
// The pixel size of a PNG file from its header; false when the bytes are
// not a PNG header.
bool Splash_PngSize(const unsigned char* bytes, size_t length, int* width, int* height);
