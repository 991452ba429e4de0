#pragma once
// The start-up splash image: where it is and how it is fitted.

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
