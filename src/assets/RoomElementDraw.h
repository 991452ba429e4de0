#pragma once
// The room renderer's element draws that need sprites: instances without a
// Draw event, background and sprite elements, legacy tiles and the cursor.
void RoomElementDraw_Install();
