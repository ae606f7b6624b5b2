// The loading step and its resources, kept for the whole run: the texture banks and render
// targets (render/TextureBank) and the scenes' own (the set-up each scene's row of SCENE_TABLE
// names: the landscape's height grid, the metaball grid, the city, the credits' relief).
// LoadAssets makes them (after the loading screen and the unpacking of the data file);
// ReleaseAssets frees what is not a GL object.
#pragma once

#include <string>

constexpr float LOADING_SECONDS = 6.0f;

/// Builds the font, shows the six-second loading screen, unpacks the data file and creates
/// every texture and scene resource in their fixed order. Needs a current GL context. Why the
/// data file cannot be unpacked is shown on the loading screen when its first bytes tell
/// (DataFileProblem); when only the unpacking finds it, a second loading screen shows it
/// (none once a quit is asked for).
void LoadAssets();
/// LoadAssets' loading screen: LOADING_SECONDS of loading frames on the tick counter, the font
/// made before it; with warmUp (as LoadAssets asks) the renderer's drawing paths are warmed up
/// between the frames (render/DrawingWarmUp), the timeline's opening scene's combinations first
/// (TimelineWarmUpFirst). Returns the warm-up steps drawn, fewer than DrawingWarmUpStepCount
/// when the six seconds ran out first. warmUp false (no steps) is the
/// start-up bench's comparison. A reason (one line) is shown small at the bottom of every frame.
/// The window's events are taken every pass (MainWindowProc sees them); a quit among them is
/// posted again at the end for the main loop.
int ShowLoadingScreen(bool warmUp, const std::string& reason = std::string());
/// Everything LoadAssets does after the loading screen, in its order: UnpackAssetFiles,
/// CreateTextureSlots, SetUpScenes.
void SetUpAssets();
/// LoadAssets' unpacking step: the files the later steps load, from the data file; what fails
/// or is skipped is said in one line each (SayRunProblem), but a line equal to alreadySaid.
/// Returns the failure's line, empty when every file was unpacked.
std::string UnpackAssetFiles(const std::string& alreadySaid = std::string());
/// True when the last UnpackAssetFiles left a file it wanted unwritten, which it has said (with
/// the data file's reason); false before any.
bool AssetFilesIncomplete();
/// LoadAssets' texture step: every slot of textureBank and the three render targets, in their
/// fixed order, from the files under base/ (a missing file leaves its slot's empty texture).
void CreateTextureSlots();
/// LoadAssets' scene step: the init of every row of SCENE_TABLE that has one, in table order
/// (the landscape's grid, the metaballs, the city, the credits' relief).
void SetUpScenes();
/// Gives the four render targets the zero texels CreateTextureSlots made them with, as a run
/// has them before a scene draws into them (a capture that goes back in time starts there).
void BlankRenderTargets();
/// The shutdown half: removes extracted files, releases what each scene's init made and frees
/// the other heap resources made by LoadAssets.
void ReleaseAssets();
