// The glue between the program and the music player: binds the player to the C runtime's files
// (music/SongFile), starts and stops the soundtrack. Holds the one Song from StartMusic to
// StopMusic.
#pragma once

#include "music/SongFile.h"

/// Binds the file callbacks, loads base/music.xm and starts playback (silence on any failure).
void StartMusic();
/// Stops playback and frees the song; safe when nothing was loaded.
void StopMusic();
