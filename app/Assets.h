// The loading step and its resources, kept for the whole run: the texture banks and render
// targets (render/TextureBank) and the scenes' own (the set-up each scene's row of SCENE_TABLE
// names: the landscape's height grid, the metaball grid, the city, the credits' relief).
// LoadAssets makes them (after the loading screen and the unpacking of the data file);
// ReleaseAssets frees what is not a GL object.
#pragma once

constexpr float LOADING_SECONDS = 6.0f;

/// Builds the font, shows the six-second loading screen, unpacks the data file and creates
/// every texture and scene resource in their fixed order. Needs a current GL context.
void LoadAssets();
/// LoadAssets' loading screen: LOADING_SECONDS of loading frames on the tick counter, the font
/// made before it; with warmUp (as LoadAssets asks) the renderer's drawing paths are warmed up
/// between the frames (render/DrawingWarmUp), the timeline's opening scene's combinations first
/// (TimelineWarmUpFirst). Returns the warm-up steps drawn, fewer than DrawingWarmUpStepCount
/// when the six seconds ran out first. warmUp false (no steps) is the
/// start-up bench's comparison.
int ShowLoadingScreen(bool warmUp);
/// Everything LoadAssets does after the loading screen, in its order: UnpackAssetFiles,
/// CreateTextureSlots, SetUpScenes.
void SetUpAssets();
/// LoadAssets' unpacking step: the files the later steps load, from the data file; what fails
/// or is skipped is said in one line each on standard error.
void UnpackAssetFiles();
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
