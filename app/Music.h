// The glue between the program and the music player: binds the player to the C runtime's files
// (music/SongFile) and the system's sound device, starts and stops the soundtrack. Holds the one
// Song from StartMusic to StopMusic. The one place that tells the user the run is silent.
#pragma once

#include "music/SongFile.h"

/// The module the program plays, relative to the working directory.
constexpr const char* MUSIC_PATH = "base/music.xm";

/// Binds the file callbacks and the system's sound device, loads MUSIC_PATH and starts playback.
/// On any failure the run goes on in silence, and one line on standard error says why:
/// "mirn: no sound: <reason>"; except, with moduleReportedMissing (the unpacking said why files
/// are missing), for a module that is not there.
void StartMusic(bool moduleReportedMissing = false);
/// Keeps the soundtrack's buffer filled where no playback thread does (the web build); the main
/// loop calls it on every pass. Nothing elsewhere.
void FeedMusic();
/// Stops playback and frees the song; safe when nothing was loaded.
void StopMusic();
