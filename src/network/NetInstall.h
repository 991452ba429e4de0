#pragma once
// Puts the per-frame network step at the frame's network-events phase and
// sends network events to the scripts through the async queue.
void Network_Install();
