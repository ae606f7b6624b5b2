// Index of this file:
// [SECTION] Files, constants and the scene's state
// [SECTION] Passes of the frame
// [SECTION] Rules of the frame, apart from GL
// [SECTION] Set-up and release
// [SECTION] City, buildings, stars and the craft
// [SECTION] The frame

#include "scenes/CityScene.h"

#include "platform/system/FileSystem.h"
#include "platform/system/Timer.h"
#include "render/GlState.h"
#include "render/ImagePasses.h"
#include "render/OutlineFont.h"
#include "render/ProceduralTextures.h"
#include "render/Solids.h"
#include "render/TextureBank.h"
#include "scenes/Scenes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// [SECTION] Files, constants and the scene's state

constexpr float LIFT_OFF = 39.0f;
constexpr int WALLS_FACADES = 11;           // DrawCity mode: facade textures on the walls
constexpr int WALLS_ROOF = SLOT_NOISE_ROOF; // DrawCity mode: the roof texture on the walls too
constexpr int GLOW_SLOT = SLOT_FRAME_COPY;  // textureBank slot the lit pass is copied into
#if MIRN_DEV
constexpr int HULL_SLOT = SLOT_PANEL; // the craft's sphere-mapped texture (intro-dev only)
#endif
// World units added around a building's box before it is tested against the clip planes: far
// more than the rounding of the matrices and of the driver's own transform, far less than a
// building.
constexpr double CULL_MARGIN = 2.0;

struct StarColour {
    float red, green, blue;
};
constexpr StarColour STAR_COLOURS[3] = {{246, 180, 180}, {230, 198, 164}, {255, 198, 114}};

constexpr TimedTextLine POEM[] = {
    {"behind the glows", 0, -2.5f, -20, 2, 8, 3},
    {"behind", -6, -4, -15, 4, 10, 1},
    {"the shadows", 2, -2, -10, 6, 12, 2},
    {"covered in darkness", -6, 4, -20, 8, 14, 1},
    {"minds become senseless", 5, -2, -20, 10, 16, 2},
    {"senseless", 2, -2, -10, 12, 18, 1},
    {"giving birth to a", -3, 4, -20, 14, 20, 3},
    {".rv07.the.forgotten.piece.", 0, -4, -20, 18, 28, 1},
    {"trapped we can't escape", -4, 4, -20, 28, 34, 2},
    {"to our hard destiny", 4, -2, -20, 31, 37, 3},
    {"destiny", -6, -4, -15, 33, 39, 1},
    {"confused by our abilities", -2, 2, -20, 36, 42, 2},
    {"we cannot go through", 1, 4, -20, 39, 45, 4},
    {"cannot", -6, -4, -15, 41, 47, 1},
    {"accomplish the job", 2, -2, -12, 42, 48, 2},
};

// Starts of the blackout pulses (each black half a second later, for half a second each way).
constexpr float BLACKOUT_STARTS[] = {14.5f, 23.5f, 26.5f, 30.0f, 32.5f, 36.5f, 38.5f};
constexpr float BLACKOUT_HALF = 0.5f;

struct CitySceneState {
    std::vector<int32_t> buildingHeights; // CITY_BUILDINGS once set up
    std::vector<int32_t> buildingFacades; // CITY_BUILDINGS, each 0 .. 18
    std::vector<Vec3> starPositions;      // CITY_STARS, relative to the eye
    std::vector<Vec3> starColours;        // CITY_STARS, channels 0 .. 1
    Camera cityCamera;
    bool cullOutsideView = true; // buildings wholly outside one clip plane are not sent to GL
    int culledBuildings = 0;     // buildings the last DrawCity did not send for that reason
};

CitySceneState city;

// [SECTION] Passes of the frame

float RandomFraction(int n, float divisor) {
    return static_cast<float>(RandomBelow(n)) / divisor;
}

void TexturedVertex(float s, float t, float x, float y, float z) {
    glTexCoord2f(s, t);
    glVertex3f(x, y, z);
}

// The current projection times the current model-view matrix, column-major as GL keeps them:
// world coordinates to clip coordinates for the buildings drawn next.
void ReadClipMatrix(float clip[16]) {
    float projection[16];
    float modelView[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += projection[4 * k + row] * modelView[4 * column + k];
            }
            clip[4 * column + row] = sum;
        }
    }
}

// A building that is not sent to GL still makes its translation there and back. The two
// translations do not cancel exactly in the model-view matrix's floats, and every later
// building is placed through the matrix they leave: leaving them out would move later buildings
// by a rounding step and change pixels.
void PassOverBuilding(float x, float z) {
    glTranslatef(x, 0.0f, z);
    glTranslatef(-x, 0.0f, -z);
    ++city.culledBuildings;
}

// DrawBuilding (x, z, height, grey, scale), or only its translations when the box it would
// draw lies wholly outside one clip plane of clip. True when it was drawn.
bool DrawBuildingInView(const float clip[16], float x, float z, float height, float grey,
                        float scale) {
    float top = height * STOREY * scale;
    if (city.cullOutsideView &&
        BuildingOutsideView(clip, x, z, top < 0.0f ? top : 0.0f, top > 0.0f ? top : 0.0f)) {
        PassOverBuilding(x, z);
        return false;
    }
    DrawBuilding(x, z, height, grey, scale);
    return true;
}

void DrawMirroredFrontRows(const float clip[16]) {
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < CITY_GRID; ++column) {
            int index = row * CITY_GRID + column;
            glBindTexture(GL_TEXTURE_2D,
                          facadeTextures[city.buildingFacades[static_cast<size_t>(index)]]);
            // The glow strip or the ground sets the colour and the texture next, so a skipped
            // building leaves nothing behind that they see.
            DrawBuildingInView(clip, static_cast<float>(column) * BLOCK_PITCH,
                               static_cast<float>(row) * BLOCK_PITCH,
                               BuildingHeight(city.buildingHeights[static_cast<size_t>(index)]),
                               0.3f, -1.0f);
        }
    }
}

// Each pixel becomes texture x colour + frame x alpha: the frame stays at the strip's far edge
// (z = -2020) and gives way to the dim noise at z = 0, in front of the city.
void DrawGlowStrip() {
    glDisable(GL_DEPTH_TEST);
    glBlendFunc(GL_ONE, GL_SRC_ALPHA);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_NOISE_GREY]);
    glBegin(GL_QUADS);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    TexturedVertex(0.0f, 0.0f, -5020.0f, 0.0f, -2020.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 0.0f);
    TexturedVertex(0.0f, 4.0f, -5020.0f, 0.0f, 0.0f);
    glColor4f(1.0f, 1.0f, 1.0f, 0.0f);
    TexturedVertex(10.0f, 4.0f, 10000.0f, 0.0f, 0.0f);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    TexturedVertex(10.0f, 0.0f, 10000.0f, 0.0f, -2020.0f);
    glEnd();
    DisableBlend();
    glEnable(GL_DEPTH_TEST);
}

// Drawn without depth test and writing no depth: it overwrites the colour of everything drawn
// before it in its area (mirrored rows and strip included).
void DrawGround() {
    glDisable(GL_DEPTH_TEST);
    glColor3f(0.5f, 0.5f, 0.5f);
    glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_NOISE_BLACK]);
    glBegin(GL_QUADS);
    TexturedVertex(0.0f, 0.0f, GROUND_NEAR, 0.0f, GROUND_NEAR);
    TexturedVertex(0.0f, 10.0f, GROUND_NEAR, 0.0f, GROUND_FAR);
    TexturedVertex(10.0f, 10.0f, GROUND_FAR, 0.0f, GROUND_FAR);
    TexturedVertex(10.0f, 0.0f, GROUND_FAR, 0.0f, GROUND_NEAR);
    glEnd();
    glEnable(GL_DEPTH_TEST);
}

void DrawTitleTrail(float t) {
    float brightness = TitleBrightness(t);
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    // Last frame's trail, enlarged by 3.6 / 3.5 and darkened, drawn opaque.
    DrawImageQuad(workTextureA, 0, 0.8f, 0.0f, 0.0f, 0.1f, 1.0f);
    if (t < 28.0f) {
        glDisable(GL_TEXTURE_2D);
        EnableAdditiveBlend();
        glLoadIdentity();
        glColor3f(brightness, 0.2f * brightness, 0.0f);
        // The title flies from z = -30 at 16 s to z = -10 at 28 s, swaying about the view axis.
        glTranslatef(0.0f, 0.0f, (t - CITY_TITLE_TRAIL_START) * 20.0f / 12.0f - 30.0f);
        glRotatef(30.0f * std::sin(t - CITY_TITLE_TRAIL_START), 0.0f, 0.0f, 1.0f);
        DrawCenteredText("%s", "SILENT BEACON");
        DisableBlend();
        glEnable(GL_TEXTURE_2D);
    }
    CopyFrameToTexture(workTextureA, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    glViewport(0, 0, 800, 600);
    ClearFrame();
}

void DrawSky() {
    glViewport(0, 0, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);
    ClearFrame();
    glLoadIdentity();
    ApplyCamera(city.cityCamera);
    const Vec3& eye = city.cityCamera.eye;
    glTranslatef(eye.x, eye.y, eye.z);
    DrawStarField();
}

#if MIRN_DEV
void DrawEngine(float side) {
    glTranslatef(side, 0.0f, -17.5f);
    glColor3f(0.6f, 0.6f, 0.6f);
    DrawSolidCube(10.0);
    glTranslatef(0.0f, 0.0f, -7.5f);
    glColor3f(0.4f, 0.4f, 0.4f);
    DrawSolidCube(7.5);
    glColor3f(0.6f, 0.6f, 0.6f);
    glTranslatef(0.0f, 0.0f, -15.0f);
    DrawSolidCone(5.0, 20.0, 5, 5);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_2D);
    glTranslatef(0.0f, 0.0f, -5.0f);
    glColor3f(1.0f, 0.5f, 0.1f);
    DrawSolidCube(5.0);
    glTranslatef(-side, 0.0f, 45.0f);
}
#endif

} // namespace

// [SECTION] Rules of the frame, apart from GL

Vec3 BuildingCentre(int row, int column) {
    float shift = (row % 2 != 0) ? 0.5f : 0.0f;
    return Vec3((static_cast<float>(column) + shift) * BLOCK_PITCH, 0.0f,
                static_cast<float>(row) * BLOCK_PITCH);
}

float BuildingHeight(int32_t value) {
    return static_cast<float>(2.0 * static_cast<double>(static_cast<uint32_t>(value)));
}

bool BuildingOutsideView(const float clip[16], float x, float z, float bottom, float top) {
    const double low[3] = {x - BUILDING_HALF_WIDTH - CULL_MARGIN, bottom - CULL_MARGIN,
                           z - BUILDING_HALF_WIDTH - CULL_MARGIN};
    const double high[3] = {x + BUILDING_HALF_WIDTH + CULL_MARGIN, top + CULL_MARGIN,
                            z + BUILDING_HALF_WIDTH + CULL_MARGIN};
    // The six planes of the clip volume, w + c >= 0 and w - c >= 0 for c = x, y, z. Each is a
    // linear function of the point, largest over the box at the corner each coefficient's sign
    // picks; the box is outside a plane when even that largest value is below zero.
    for (int axis = 0; axis < 3; ++axis) {
        for (double sign : {1.0, -1.0}) {
            double best = static_cast<double>(clip[12 + 3]) + sign * clip[12 + axis];
            for (int k = 0; k < 3; ++k) {
                double a = static_cast<double>(clip[4 * k + 3]) + sign * clip[4 * k + axis];
                best += a * (a > 0.0 ? high[k] : low[k]);
            }
            if (best < 0.0) {
                return true;
            }
        }
    }
    return false;
}

void SetCityViewCulling(bool enabled) {
    city.cullOutsideView = enabled;
}

int CityBuildingsCulled() {
    return city.culledBuildings;
}

bool BuildingVisible(const Vec3& eye, float x, float z, float radius) {
    float dx = eye.x - x;
    float dz = eye.z - z;
    return 1.0f - std::sqrt(dx * dx + dz * dz) / radius > 0.0f;
}

CityView PlaceCityCamera(Camera& camera, float t) {
    UpdateCamera(camera);
    if (camera.eye.z <= DOLLY_FROM_Z) {
        float d = DollyOffset(t);
        camera.eye.z += d;
        camera.target.z += d;
    }
    CityView view{};
    view.vehiclePosition = camera.eye + Vec3(0.0f, 200.0f, 0.0f);
    view.vehicleAim = camera.target + Vec3(0.0f, 200.0f, 0.0f);
    view.lifted = t >= LIFT_OFF;
    if (view.lifted) {
        // The camera rises and looks down at the point 200 above where its path put it.
        camera.target = view.vehiclePosition;
        camera.eye += Vec3(200.0f, 600.0f, 500.0f);
    }
    return view;
}

CityPasses CityPassesAt(float t) {
    CityPasses passes{};
    passes.litMirrored = t >= 15.0f && t <= 40.0f;
    passes.litRadius = passes.litMirrored ? 5000.0f : 3000.0f;
    passes.silhouetteMirrored = t >= 15.0f && t <= 35.0f;
    return passes;
}

float TitleBrightness(float t) {
    return t < 22.0f ? (t - CITY_TITLE_TRAIL_START) / 6.0f : 1.0f - (t - 22.0f) / 6.0f;
}

const int32_t* CityBuildingHeights() {
    return city.buildingHeights.empty() ? nullptr : city.buildingHeights.data();
}

Camera& CityCamera() {
    return city.cityCamera;
}

bool ReadBuildingHeights(const char* path, int32_t* heights) {
    unsigned char bytes[CITY_BUILDINGS * 4] = {};
    size_t got = 0;
    std::FILE* file = path != nullptr ? OpenStdioFile(path, "rb") : nullptr;
    if (file != nullptr) {
        got = std::fread(bytes, 1, sizeof bytes, file);
        std::fclose(file);
    }
    // The file is row-major little-endian 32-bit integers; an entry the file does not hold
    // whole is 0.
    for (int i = 0; i < CITY_BUILDINGS; ++i) {
        if (static_cast<size_t>(4 * i + 4) > got) {
            heights[i] = 0;
            continue;
        }
        const unsigned char* b = bytes + 4 * i;
        uint32_t value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        heights[i] = static_cast<int32_t>(value);
    }
    return got == sizeof bytes;
}

// [SECTION] Set-up and release

void ApplyCamera(const Camera& camera) {
    gluLookAt(camera.eye.x, camera.eye.y, camera.eye.z, camera.target.x, camera.target.y,
              camera.target.z, camera.up.x, camera.up.y, camera.up.z);
}

void InitCityScene() {
    city.buildingHeights.assign(CITY_BUILDINGS, 0);
    city.buildingFacades.assign(CITY_BUILDINGS, 0);
    ReadBuildingHeights(CITY_HEIGHT_FILE, city.buildingHeights.data());
    // One facade draw per building, in file order, whatever the file held: the shared random
    // sequence must not depend on the height file.
    for (int i = 0; i < CITY_BUILDINGS; ++i) {
        city.buildingFacades[static_cast<size_t>(i)] = RandomBelow(CITY_FACADE_CHOICES);
    }

    city.starPositions.assign(CITY_STARS, Vec3());
    city.starColours.assign(CITY_STARS, Vec3());
    for (int i = 0; i < CITY_STARS; ++i) {
        // Draw order: x, y, z, colour, brightness. A box 50 wide and deep around the eye, from
        // its height to 50 above it.
        float x = RandomFraction(5000, 100.0f) - 25.0f;
        float y = RandomFraction(5000, 100.0f);
        float z = RandomFraction(5000, 100.0f) - 25.0f;
        const StarColour& colour = STAR_COLOURS[RandomBelow(3)];
        float brightness = RandomFraction(1000, 1000.0f) + 0.1f;
        if (brightness > 1.0f) {
            brightness = 1.0f;
        }
        city.starPositions[static_cast<size_t>(i)] = Vec3(x, y, z);
        city.starColours[static_cast<size_t>(i)] =
            Vec3(colour.red * brightness / 255.0f, colour.green * brightness / 255.0f,
                 colour.blue * brightness / 255.0f);
    }

    city.cityCamera = Camera();
    LoadCameraPath(city.cityCamera, CITY_CAMERA_FILE);
    CreateFacadeTextures();
}

void FreeCityScene() {
    std::vector<int32_t>().swap(city.buildingHeights);
    std::vector<int32_t>().swap(city.buildingFacades);
    std::vector<Vec3>().swap(city.starPositions);
    std::vector<Vec3>().swap(city.starColours);
    city.cityCamera = Camera();
}

// [SECTION] City, buildings, stars and the craft

void DrawStarField() {
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_POINTS);
    for (size_t i = 0; i < city.starPositions.size(); ++i) {
        glColor3fv(&city.starColours[i].x);
        glVertex3fv(&city.starPositions[i].x);
    }
    glEnd();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
}

void DrawBuilding(float x, float z, float height, float grey, float scale) {
    const Vec3& eye = city.cityCamera.eye;
    float top = height * STOREY * scale;
    float repeat = height / 4.0f;
    glColor3f(grey, grey, grey);
    glTranslatef(x, 0.0f, z);
    // Only the two walls that face the eye are drawn.
    glBegin(GL_QUADS);
    float w = eye.z > z ? BUILDING_HALF_WIDTH : -BUILDING_HALF_WIDTH;
    TexturedVertex(0.0f, 0.0f, -BUILDING_HALF_WIDTH, 0.0f, w);
    TexturedVertex(0.0f, repeat, -BUILDING_HALF_WIDTH, top, w);
    TexturedVertex(1.0f, repeat, BUILDING_HALF_WIDTH, top, w);
    TexturedVertex(1.0f, 0.0f, BUILDING_HALF_WIDTH, 0.0f, w);
    w = eye.x > x ? BUILDING_HALF_WIDTH : -BUILDING_HALF_WIDTH;
    TexturedVertex(0.0f, 0.0f, w, 0.0f, -BUILDING_HALF_WIDTH);
    TexturedVertex(0.0f, repeat, w, top, -BUILDING_HALF_WIDTH);
    TexturedVertex(1.0f, repeat, w, top, BUILDING_HALF_WIDTH);
    TexturedVertex(1.0f, 0.0f, w, 0.0f, BUILDING_HALF_WIDTH);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_NOISE_ROOF]);
    glBegin(GL_QUADS);
    TexturedVertex(0.0f, 0.0f, -BUILDING_HALF_WIDTH, top, -BUILDING_HALF_WIDTH);
    TexturedVertex(0.0f, 1.0f, -BUILDING_HALF_WIDTH, top, BUILDING_HALF_WIDTH);
    TexturedVertex(1.0f, 1.0f, BUILDING_HALF_WIDTH, top, BUILDING_HALF_WIDTH);
    TexturedVertex(1.0f, 0.0f, BUILDING_HALF_WIDTH, top, -BUILDING_HALF_WIDTH);
    glEnd();
    glTranslatef(-x, 0.0f, -z);
}

void DrawCity(bool mirrored, bool glowStrip, int mode, float radius) {
    if (city.buildingHeights.size() != CITY_BUILDINGS) {
        return; // not set up
    }
    city.culledBuildings = 0;
    float clip[16];
    ReadClipMatrix(clip);
    if (mirrored) {
        DrawMirroredFrontRows(clip);
    }
    if (glowStrip) {
        DrawGlowStrip();
    }
    DrawGround();
    const Vec3& eye = city.cityCamera.eye;
    bool lastSkipped = false;
    for (int row = 0; row < CITY_GRID; ++row) {
        for (int column = 0; column < CITY_GRID; ++column) {
            size_t index = static_cast<size_t>(row * CITY_GRID + column);
            glBindTexture(GL_TEXTURE_2D, mode == WALLS_FACADES
                                             ? facadeTextures[city.buildingFacades[index]]
                                             : textureBank.names[SLOT_NOISE_ROOF]);
            Vec3 centre = BuildingCentre(row, column);
            lastSkipped = false;
            if (BuildingVisible(eye, centre.x, centre.z, radius)) {
                lastSkipped =
                    !DrawBuildingInView(clip, centre.x, centre.z,
                                        BuildingHeight(city.buildingHeights[index]), 1.0f, 1.0f);
            }
        }
    }
    // The colour and texture the city leaves are what drawing every building within the radius
    // leaves (the craft of intro-dev draws with that texture): every such building sets the
    // colour to 1, and the last one binds the roof noise.
    if (city.culledBuildings > 0) {
        glColor3f(1.0f, 1.0f, 1.0f);
    }
    if (lastSkipped) {
        glBindTexture(GL_TEXTURE_2D, textureBank.names[SLOT_NOISE_ROOF]);
    }
}

void DrawVehicle(const Vec3& position, const Vec3& aim, bool full) {
#if MIRN_DEV
    Vec3 heading(position.x - aim.x, 0.0f, position.z - aim.z);
    float yaw = AngleBetween(heading, Vec3(0.0f, 0.0f, 1.0f)) * 180.0f / 3.14f;
    if (heading.x < 0.0f) {
        yaw = -yaw;
    }
    glTranslatef(position.x, position.y, position.z);
    glRotatef(yaw + 180.0f, 0.0f, 1.0f, 0.0f);
    glDisable(GL_TEXTURE_2D);
    if (full) {
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glBindTexture(GL_TEXTURE_2D, textureBank.names[HULL_SLOT]);
        glColor3f(1.0f, 1.0f, 1.0f);
        DrawSolidCube(30.0);
        glTranslatef(0.0f, 10.0f, 0.0f);
        DrawSolidCube(20.0);
        glTranslatef(14.0f, -10.0f, 0.0f);
        DrawSolidCube(20.0);
        glTranslatef(-28.0f, 0.0f, 0.0f);
        DrawSolidCube(20.0);
        glTranslatef(14.0f, 0.0f, 0.0f);
    }
    DrawEngine(10.0f);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_2D);
    // Its grey parts are sphere-mapped with whatever texture is bound by now, in both calls.
    DrawEngine(-10.0f);
    if (full) {
        // A glow in front of the craft, writing no depth.
        glDepthMask(GL_FALSE);
        glColor3f(0.4f, 0.4f, 0.4f);
        EnableAdditiveBlend();
        glTranslatef(0.0f, 0.0f, 20.0f);
        DrawSolidSphere(20.0, 6, 6);
        glDepthMask(GL_TRUE);
    }
    DisableBlend();
    glEnable(GL_TEXTURE_2D);
#else
    (void)position;
    (void)aim;
    (void)full;
#endif
}

// [SECTION] The frame

namespace {

// The flight's projection, which the frames after it take (the trail's first of all).
void SetCityProjection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 4.0 / 3.0, 2.0, 4000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace

bool DrawCityFeedback(Timer* mainClock) {
    const float t = mainClock != nullptr ? mainClock->elapsed : 0.0f;
#if MIRN_DEV
    // From lift-off the trail of intro-dev's frames also depends on the craft the frame before
    // drew, so only the whole frame gives it.
    if (t >= LIFT_OFF) {
        return false;
    }
#endif
    if (t >= CITY_TITLE_TRAIL_START && t < 50.0f) {
        DrawTitleTrail(t);
    }
    SetCityProjection();
    return true;
}

void DrawCityScene(Timer* mainClock) {
    static Timer stopped{0.0f, 0.0f, 0.0f};
    Timer* clock = mainClock != nullptr ? mainClock : &stopped;
    float t = clock->elapsed;
    city.cityCamera.timeSource = clock;

    if (t >= CITY_TITLE_TRAIL_START && t < 50.0f) {
        DrawTitleTrail(t);
    }

    SetCityProjection();

    CityView view = PlaceCityCamera(city.cityCamera, t);
    CityPasses passes = CityPassesAt(t);

    // The lit city, the glow's source.
    DrawSky();
    glLoadIdentity();
    ApplyCamera(city.cityCamera);
    DrawCity(passes.litMirrored, false, WALLS_FACADES, passes.litRadius);
    if (view.lifted) {
        DrawVehicle(view.vehiclePosition, view.vehicleAim, false);
    }
    CopyFrameToTexture(textureBank, GLOW_SLOT, RENDER_TARGET_SIZE, RENDER_TARGET_SIZE);

    // The silhouettes, which stay in the frame, with the lit city glowing over them.
    DrawSky();
    glLoadIdentity();
    ApplyCamera(city.cityCamera);
    DrawCity(passes.silhouetteMirrored, true, WALLS_ROOF, 5000.0f);
    DrawRadialBlur(textureBank, GLOW_SLOT, 1.0f);
    if (view.lifted) {
        glLoadIdentity();
        ApplyCamera(city.cityCamera);
        DrawVehicle(view.vehiclePosition, view.vehicleAim, true);
    }

    for (float start : BLACKOUT_STARTS) {
        DrawBlackoutPulse(t, start, BLACKOUT_HALF);
    }
    if (t >= CITY_TITLE_TRAIL_START) {
        EnableAdditiveBlend();
        DrawImageQuad(workTextureA, 0, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
        DisableBlend();
    }
    DrawTimedLines(POEM, static_cast<int>(std::size(POEM)), t);

    PresentSceneFrame(SCENE_GRAIN_COUNT);
}
