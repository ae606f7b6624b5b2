// The loading step and its resources, kept for the whole run: the texture banks and render
// targets (render/TextureBank), the landscape's height grid (scenes/HeightFieldScene), the
// metaball grid and the city. LoadAssets makes them (after the loading screen and the unpacking
// of the data file); ReleaseAssets frees what is not a GL object.
#pragma once

constexpr float LOADING_SECONDS = 6.0f;

/// Builds the font, shows the six-second loading screen, unpacks the data file and creates
/// every texture and scene resource in their fixed order. Needs a current GL context.
void LoadAssets();
/// LoadAssets' loading screen: LOADING_SECONDS of loading frames on the tick counter, the font
/// made before it; with warmUp (as LoadAssets asks) the renderer's drawing paths are warmed up
/// between the frames (render/DrawingWarmUp). Returns the warm-up steps drawn, fewer than
/// DrawingWarmUpStepCount when the six seconds ran out first. warmUp false (no steps) is the
/// start-up bench's comparison.
int ShowLoadingScreen(bool warmUp);
/// Everything LoadAssets does after the loading screen, in its order: UnpackAssetFiles,
/// CreateTextureSlots, AllocateHeightField, SetUpMetaballGrid, InitCityScene, BuildBumpMap.
void SetUpAssets();
/// LoadAssets' unpacking step: the files the later steps load, from the data file; what fails
/// or is skipped is said in one line each on standard error.
void UnpackAssetFiles();
/// LoadAssets' texture step: every slot of textureBank and the three render targets, in their
/// fixed order, from the files under base/ (a missing file leaves its slot's empty texture).
void CreateTextureSlots();
/// LoadAssets' height grid step: heightField (re)allocated, its values left unset.
void AllocateHeightField();
/// LoadAssets' metaball step: the three balls' start values and the 20-cell grid built on them.
void SetUpMetaballGrid();
/// The shutdown half: removes extracted files and frees the heap resources made by LoadAssets.
void ReleaseAssets();
