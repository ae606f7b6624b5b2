// The night city flight: buildings from base/hlm.dat with facade textures, the star field, the
// keyframed camera from base/ville.cam, glow passes, blackouts and the timed text.
#pragma once

/// Reads the height file and the camera path, makes the facade textures and the stars.
void InitCityScene();
/// Frees what InitCityScene allocated; safe when it never ran.
void FreeCityScene();
