// The layout of the night city, shared by the city scene that draws it and the media generator
// that authors its height file and camera flight against it: the grid of buildings, their size,
// the ground and the dolly that pushes the waterfront shots toward the city. Constants only; no
// GL, no state, so a tool may include it without linking the scene.
#pragma once

constexpr int CITY_GRID = 40;                         // rows along z and columns along x
constexpr int CITY_BUILDINGS = CITY_GRID * CITY_GRID; // index = row x 40 + column
constexpr float BLOCK_PITCH = 200.0f;                 // world units between building centres;
                                                      // odd rows are shifted by half of it
constexpr float BUILDING_HALF_WIDTH = 40.0f; // buildings span -40 .. 40 around their centre
constexpr float STOREY = 40.0f;              // world units per drawn height unit (two of them
                                             // per height value)
constexpr float GROUND_NEAR = -120.0f;       // the ground spans GROUND_NEAR .. GROUND_FAR along
constexpr float GROUND_FAR = 10100.0f;       // both x and z; the water lies in front of it
constexpr float DOLLY_FROM_Z = -50.0f;       // eyes at or in front of this z are dollied

/// The dolly along z added to eye and target whose eye z is DOLLY_FROM_Z or less, at demo time t:
/// -500 at 15 s, 0 at 21, rising 2000 every 24 seconds.
constexpr float DollyOffset(float t) {
    return (t - 15.0f) / 24.0f * 2000.0f - 500.0f;
}
