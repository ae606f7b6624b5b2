// The glue between the program and the music player: the five file callbacks and the start and
// stop of the soundtrack. Holds the one Song from StartMusic to StopMusic.
#pragma once

/// Binds the file callbacks, loads base/music.xm and starts playback (silence on any failure).
void StartMusic();
/// Stops playback and frees the song; safe when nothing was loaded.
void StopMusic();
