// The corridor walker: a flat figure of nine textured quads walking on the spot far down a
// textured box corridor that fades to black. The figure layer of each frame is kept in
// workTextureA and fed back, dimmed and enlarged, into the next (a zooming trail); the corridor
// is blurred inwards and the figure outwards. Draws with the projection the landscape left.
#pragma once

constexpr float CORRIDOR_LENGTH = 30.0f; // depth of the corridor's far end
constexpr float FEEDBACK_LEVEL = 0.3f;   // brightness of the previous figure layer
constexpr float FEEDBACK_ZOOM = 0.3f;    // depth offset of that layer: 3.6/3.3 larger per frame
constexpr float FIGURE_DEPTH = 15.0f;    // distance of the figure from the eye
constexpr int FIGURE_PARTS = 9;

/// Knee and foot heights of both legs, elbow and hand heights of both arms (before the bob).
struct FigureJoints {
    float kneeLeft, footLeft, kneeRight, footRight;
    float elbowLeft, handLeft, elbowRight, handRight;
};

/// One quad of the figure: texture slot, x of the first and last two corners, bottom and top,
/// and the u of the first and last two corners.
struct FigureQuad {
    int slot;
    float x1, x2;
    float bottom, top;
    float uA, uB;
};

/// The joints for stride phase s = sin(4t), s in [-1, 1]: the lifted side rises most.
FigureJoints ComputeFigureJoints(float s);
/// The nine quads of the figure at time t in seconds, in drawing order (torso, legs, arms).
void BuildWalkingFigure(float t, FigureQuad quads[FIGURE_PARTS]);
/// Draws the figure additively, 15 units in front of the current model-view matrix.
void DrawWalkingFigure(float t);
/// Lays the previous figure layer (workTextureA) at 30 % and enlarged over the frame, opaque.
void FeedBackFigureLayer();
/// Of the frame at elapsed seconds only the figure layer, which the next frame takes, leaving
/// workTextureA as the whole frame does; for a frame drawn only for the frames after it.
void DrawCorridorFeedback(float elapsed);
