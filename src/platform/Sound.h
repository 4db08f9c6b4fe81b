#pragma once

#include <QString>

// Plays a sound file without waiting for it, through the first player of the
// desktop's sound servers found on PATH: pw-play (PipeWire), paplay
// (PulseAudio, and PipeWire's PulseAudio service), aplay (ALSA). The player
// runs on its own; a machine without sound just plays nothing.
//
// False when no player could be started, with the reason in ErrorText (when
// given). True says nothing about whether the sound was heard.
bool PlaySoundFile(const QString& FileName, QString* ErrorText);
