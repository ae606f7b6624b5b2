// The greetings coil: a five-turn tube wound as a helix, warped every frame by large travelling
// sine displacements into a glowing ribbon drawn additively without depth test, under eight
// names fading in one per second on four rows; the whole frame is shown through a radial glow.
// Stateless; draws with the projection the landscape left.
#pragma once

constexpr int COIL_TURNS = 5;        // the helix sweeps 5 x 360 degrees
constexpr int COIL_STEP = 20;        // degrees between corners, around the tube and along it
constexpr float COIL_SCALE = 1.5f;   // size of the undisplaced coil; divisor and offset of grey
constexpr float COIL_WOBBLE = 14.0f; // amplitude of the displacement
constexpr int COIL_TUBE_STEPS = 360 / COIL_STEP + 1;               // 19 tube angles, 360 included
constexpr int COIL_HELIX_STEPS = COIL_TURNS * 360 / COIL_STEP + 1; // 91 helix angles
constexpr int GREETING_COUNT = 8;

/// One displaced corner of the coil: position, grey and texture coordinate.
struct CoilCorner {
    float x, y, z;
    float grey;
    float u, v;
};

/// Grey of a corner from its displaced y: y / 1.5 + 1.5, kept within [0.2, 1].
float CoilBrightness(float y);
/// The corner at tube angle a and helix angle b (degrees) at time t in seconds.
CoilCorner ComputeCoilCorner(float a, float b, float t);
/// Greeting k (0 .. 7) and the y of its row.
const char* GreetingText(int k);
float GreetingRow(int k);
