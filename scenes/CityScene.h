// The night city flight (the first 49 seconds): 40 x 40 box buildings from base/hlm.dat with lit
// window facades under a field of coloured points, seen along the keyframed camera path of
// base/ville.cam, with a glow of the lit city over a silhouette pass, the flying title and its
// trail, seven blackouts, the poem lines and, from 39 seconds, the lifted chase view.
// Owns the heights, facade choices, stars and the camera (one record in the .cpp); reads its
// files only in InitCityScene; leaves the 45-degree, 4 : 3 projection (near 2, far 4000) current.
#pragma once

#include "geometry/Camera.h"
#include "geometry/Vec3.h"
#include "render/DrawingWarmUp.h"
#include "scenes/CityLayout.h"

#include <cstdint>

struct Timer;

constexpr int CITY_STARS = 10000;
constexpr int CITY_FACADE_CHOICES = 19; // facade index 0 .. 18; the twentieth is never chosen

/// The city's files: the building heights, and the camera's cue file (which names the segment
/// files of the flight).
constexpr const char* CITY_HEIGHT_FILE = "base/hlm.dat";
constexpr const char* CITY_CAMERA_FILE = "base/ville.cam";

/// Seconds on the main clock at which the flying title appears and its trail starts: from then
/// on each frame draws the trail's layer over the one the frame before it left (in workTextureA).
constexpr float CITY_TITLE_TRAIL_START = 16.0f;

/// The combinations of GL state the flight's frame draws with, in the order its passes meet them
/// (the stars, the lit facades, the ground, roofs and silhouette walls, the glow strip, the radial
/// glow, the picture and its grain, and the letterbox bars that end the frame). The loading
/// screen's warm-up draws them before the rest; keep them in step with DrawCityScene's passes.
constexpr DrawingCombination CITY_OPENING_COMBINATIONS[] = {
    {TEXTURE_OFF, BLEND_OFF, DEPTH_OFF, FOG_OFF},        // the stars
    {TEXTURE_LINEAR, BLEND_OFF, DEPTH_LESS, FOG_OFF},    // the lit facades
    {TEXTURE_MIPMAPPED, BLEND_OFF, DEPTH_OFF, FOG_OFF},  // the ground
    {TEXTURE_MIPMAPPED, BLEND_OFF, DEPTH_LESS, FOG_OFF}, // roofs and silhouette walls
    {TEXTURE_MIPMAPPED, BLEND_FADE, DEPTH_OFF, FOG_OFF}, // the glow strip
    {TEXTURE_COPIED, BLEND_ADD, DEPTH_OFF, FOG_OFF},     // the radial glow
    {TEXTURE_COPIED, BLEND_OFF, DEPTH_OFF, FOG_OFF},     // the picture over the view, the grain
    {TEXTURE_OFF, BLEND_MULTIPLY, DEPTH_OFF, FOG_OFF},   // the letterbox bars
};

/// Reads base/hlm.dat and base/ville.cam, draws the facade choices and the stars, and makes the
/// facade textures (GL context current). A missing or short height file gives zero heights for
/// the buildings it does not reach; a missing camera path stands the camera still.
void InitCityScene();
/// Frees what InitCityScene allocated; safe when it never ran.
void FreeCityScene();
/// One frame of the flight at mainClock->elapsed seconds (a null clock counts as 0).
void DrawCityScene(Timer* mainClock);
/// Of that frame only the title trail, which the next frame takes, leaving workTextureA and the
/// projection as the whole frame does; for a frame drawn only for the frames after it. False,
/// drawing nothing, where only the whole frame gives the trail (intro-dev's craft flying).
bool DrawCityFeedback(Timer* mainClock);

/// Ground and buildings; mode 11 puts the facade textures on the walls, mode 12 the roof noise
/// (textureBank, SLOT_NOISE_ROOF). Buildings no closer than radius to the eye (on the ground)
/// are skipped; so are those wholly outside the view, which still make their translations.
void DrawCity(bool mirrored, bool glowStrip, int mode, float radius);
/// One building centred at (x, 0, z), height x 40 x scale tall (negative: built downwards), with
/// its two walls that face the eye in the bound texture and the roof in SLOT_NOISE_ROOF.
void DrawBuilding(float x, float z, float height, float grey, float scale);
/// The sky points, positioned relative to the current origin; writes no depth.
void DrawStarField();
/// intro-dev: the craft of solid primitives at position, its nose towards aim; full adds the
/// sphere-mapped hull and the glow. The other builds draw nothing.
void DrawVehicle(const Vec3& position, const Vec3& aim, bool full);

// The rules of the frame, apart from GL, for the tests.

/// Centre of building (row, column) on the ground: odd rows are shifted by half a block.
Vec3 BuildingCentre(int row, int column);
/// Drawn height units of a height value (twice the value, taken as unsigned).
float BuildingHeight(int32_t value);
/// True when the building centred at (x, z) lies closer than radius to eye, measured on the
/// ground: 1 - distance / radius > 0. Exactly at the radius it is not drawn.
bool BuildingVisible(const Vec3& eye, float x, float z, float radius);

/// True when the box of a building centred at (x, z), from bottom to top on y and widened by a
/// small margin, lies wholly outside one plane of the clip volume of clip (projection times
/// model-view, column-major): GL would draw nothing of it.
bool BuildingOutsideView(const float clip[16], float x, float z, float bottom, float top);
/// Whether DrawCity leaves out the buildings wholly outside the view (on by default; the pixels
/// are the same either way, which the tests check by switching it off).
void SetCityViewCulling(bool enabled);
/// How many buildings the last DrawCity left out as wholly outside the view.
int CityBuildingsCulled();

/// Where the camera of the frame at time t looks from and at, and where the craft flies.
struct CityView {
    bool lifted;          // t >= 39: the camera has risen above its path
    Vec3 vehiclePosition; // the path's eye raised by 200 (the point the lifted camera looks at)
    Vec3 vehicleAim;      // the path's target raised by 200
};
/// gluLookAt with the camera's eye, target and up, applied to the current GL matrix.
void ApplyCamera(const Camera& camera);
/// UpdateCamera (camera.timeSource must be set), then the dolly and the lift-off for time t.
CityView PlaceCityCamera(Camera& camera, float t);

/// Which city each pass of the frame at time t draws.
struct CityPasses {
    bool litMirrored;        // the lit pass mirrors the front rows (15 <= t <= 40)
    float litRadius;         // 5000 while mirrored, else 3000
    bool silhouetteMirrored; // the silhouette pass mirrors them (15 .. 35); its strip is always on
};
CityPasses CityPassesAt(float t);

/// Brightness of the flying title at t (0 at 16, 1 at 22, 0 at 28); meaningful for 16 .. 28.
float TitleBrightness(float t);

/// The scene's data, for the tests: 1600 heights (nullptr before InitCityScene) and the camera.
const int32_t* CityBuildingHeights();
Camera& CityCamera();
/// Fills heights (CITY_BUILDINGS entries) from a file of little-endian 32-bit integers; entries
/// the file does not reach become 0. False when the file is missing or shorter than 6400 bytes.
bool ReadBuildingHeights(const char* path, int32_t* heights);
