#pragma once
// Puts the per-frame network step at the frame's network-events phase.
void Network_Install();
