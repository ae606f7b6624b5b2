// Envelopes and modulation: the per-tick helpers the sequencer applies to one channel.
#include "music/Envelopes.h"

#include <cmath>

namespace {

// The vibrato and tremolo tables use this value of pi (in double precision); the auto-vibrato
// uses it as a float32. Both are part of the sound, so they stay as they are.
constexpr double MODULATION_PI = 3.141592;
constexpr float AUTO_VIBRATO_PI = 3.141592f;
constexpr int32_t ENVELOPE_VALUE_MAX = 64 << 16;

// The fields of one of the channel's envelopes, with the instrument's data for it.
struct EnvelopeView {
    int32_t* tick;
    int32_t* point;
    int32_t* value;
    int32_t* slope;
    int32_t* output;
    uint8_t* done;
    const EnvelopePoint* points;
    int32_t count;
    uint8_t type;
    int32_t sustain;
    int32_t loopStart;
    int32_t loopEnd;
    uint8_t updateFlag;
};

EnvelopeView ViewEnvelope(ChannelState* channel, const Instrument* instrument, EnvelopeKind kind) {
    if (kind == ENVELOPE_VOLUME) {
        return {&channel->volEnvTick,
                &channel->volEnvPoint,
                &channel->volEnvValue,
                &channel->volEnvSlope,
                &channel->envVolume,
                &channel->volEnvDone,
                instrument->volumeEnvelope,
                instrument->volumePointCount,
                instrument->volumeType,
                instrument->volumeSustain,
                instrument->volumeLoopStart,
                instrument->volumeLoopEnd,
                UPDATE_VOLUME};
    }
    return {&channel->panEnvTick,
            &channel->panEnvPoint,
            &channel->panEnvValue,
            &channel->panEnvSlope,
            &channel->envPanning,
            &channel->panEnvDone,
            instrument->panningEnvelope,
            instrument->panningPointCount,
            instrument->panningType,
            instrument->panningSustain,
            instrument->panningLoopStart,
            instrument->panningLoopEnd,
            UPDATE_PANNING};
}

int32_t AdvancePosition(int8_t position, uint8_t speed) {
    int32_t next = int8_t(uint8_t(uint8_t(position) + speed));
    if (next > 31) {
        next -= 64;
    }
    return next;
}

} // namespace

int32_t EnvelopeSlope(const EnvelopePoint* points, int32_t from) {
    int32_t dx = int32_t(points[from + 1].x) - int32_t(points[from].x);
    if (dx == 0) {
        return 0;
    }
    int32_t dy = int32_t(points[from + 1].y) - int32_t(points[from].y);
    return int32_t(int64_t(dy) * 65536 / dx);
}

void StepEnvelope(ChannelState* channel, const Instrument* instrument, EnvelopeKind kind) {
    EnvelopeView envelope = ViewEnvelope(channel, instrument, kind);
    int32_t& point = *envelope.point;
    int32_t& tick = *envelope.tick;
    int32_t& value = *envelope.value;
    if (point < envelope.count) {
        if (tick == envelope.points[point].x) {
            if ((envelope.type & ENVELOPE_LOOP) && point == envelope.loopEnd) {
                point = envelope.loopStart;
                tick = envelope.points[point].x;
            }
            if (point == envelope.count - 1) {
                *envelope.output = envelope.points[point].y;
                *envelope.done = 1;
                channel->updateFlags |= envelope.updateFlag;
                return;
            }
            if ((envelope.type & ENVELOPE_SUSTAIN) && point == envelope.sustain &&
                channel->keyOff == 0) {
                // Waits here, tick not advancing, until the key is released.
                *envelope.output = envelope.points[point].y;
                channel->updateFlags |= envelope.updateFlag;
                return;
            }
            *envelope.slope = EnvelopeSlope(envelope.points, point);
            value = int32_t(envelope.points[point].y) * 65536;
            point += 1;
        } else {
            // Points whose x do not increase are never met again; the value then stays within
            // the envelope's range instead of running away.
            int64_t next = int64_t(value) + *envelope.slope;
            value = int32_t(next < 0 ? 0 : next > ENVELOPE_VALUE_MAX ? ENVELOPE_VALUE_MAX : next);
        }
    }
    *envelope.output = value >> 16;
    tick += 1;
    channel->updateFlags |= envelope.updateFlag;
}

namespace {

// The sine waveforms, each worked out by its rule's own expression.
int32_t ModulationSine(int32_t position) {
    return int32_t(std::fabs(std::sin(2.0 * position * MODULATION_PI / 64.0) * 256.0));
}

int32_t AutoVibratoSine(int32_t position) {
    return int32_t(std::sin(2.0 * position * double(AUTO_VIBRATO_PI) / 256.0) * 64.0);
}

// The same values for the positions the sequencer keeps (-32..31 and 0..255), worked out once:
// a sine per channel and tick is a good part of a tick's work.
struct SineTables {
    int32_t modulation[64]; // position + 32
    int32_t autoVibrato[256];
};

const SineTables& Sines() {
    static const SineTables tables = [] {
        SineTables made{};
        for (int32_t position = -32; position < 32; ++position) {
            made.modulation[position + 32] = ModulationSine(position);
        }
        for (int32_t position = 0; position < 256; ++position) {
            made.autoVibrato[position] = AutoVibratoSine(position);
        }
        return made;
    }();
    return tables;
}

} // namespace

int32_t ModulationAmplitude(int32_t position, int32_t waveform) {
    switch (waveform) {
    case 0:
        return position >= -32 && position < 32 ? Sines().modulation[position + 32]
                                                : ModulationSine(position);
    case 1: {
        int32_t amplitude = (position & 31) * 8;
        return position < 0 ? 255 - amplitude : amplitude;
    }
    default:
        return 255;
    }
}

void ApplyVibrato(ChannelState* channel) {
    int32_t position = channel->vibratoPos;
    int32_t amplitude = ModulationAmplitude(position, channel->waveControl & 3);
    int32_t delta = ((amplitude * channel->vibratoDepth) >> 7) * 4;
    channel->pitchOffset = position >= 0 ? -delta : delta;
    channel->updateFlags |= UPDATE_FREQUENCY;
}

void AdvanceVibrato(ChannelState* channel) {
    channel->vibratoPos = int8_t(AdvancePosition(channel->vibratoPos, channel->vibratoSpeed));
}

namespace {

// The tremolo's offset for this tick from an amplitude 0..255, then the position moves on.
void ApplyTremoloAmplitude(ChannelState* channel, int32_t amplitude) {
    int32_t delta = (amplitude * channel->tremoloDepth) >> 6;
    if (channel->tremoloPos >= 0) {
        if (channel->volume + delta > 64) {
            delta = 64 - channel->volume;
        }
        channel->volumeOffset = delta;
    } else {
        if (channel->volume - delta < 0) {
            delta = channel->volume;
        }
        channel->volumeOffset = -delta;
    }
    channel->tremoloPos = int8_t(AdvancePosition(channel->tremoloPos, channel->tremoloSpeed));
    channel->updateFlags |= UPDATE_VOLUME;
}

int32_t TremoloWaveform(const ChannelState* channel) {
    const int32_t waveform = (channel->waveControl >> 4) & 3;
    return waveform == 3 ? 0 : waveform; // tremolo waveform 3 is a sine, unlike the vibrato's
}

} // namespace

void ApplyTremolo(ChannelState* channel) {
    ApplyTremoloAmplitude(channel,
                          ModulationAmplitude(channel->tremoloPos, TremoloWaveform(channel)));
}

void ApplyTremoloAsTracker(ChannelState* channel) {
    const int32_t waveform = TremoloWaveform(channel);
    if (waveform != 1) {
        ApplyTremolo(channel);
        return;
    }
    // The tracker's ramp takes its direction from the vibrato's position, not the tremolo's
    // (TremoloVibrato, TremoloWaveforms).
    const int32_t ramp = (channel->tremoloPos & 31) * 8;
    ApplyTremoloAmplitude(channel, channel->vibratoPos < 0 ? 255 - ramp : ramp);
}

void ApplyTremor(ChannelState* channel) {
    if (channel->tremorCount >= channel->tremorOn) {
        channel->volumeOffset = -channel->volume;
    }
    channel->tremorCount = uint8_t(channel->tremorCount + 1);
    if (channel->tremorCount >= channel->tremorOn + channel->tremorOff) {
        channel->tremorCount = 0;
    }
    channel->updateFlags |= UPDATE_VOLUME;
}

void ApplyAutoVibrato(ChannelState* channel, const Instrument* instrument) {
    // Runs for every channel on every tick, also for depth 0 (and emptyInstrument), which adds
    // nothing to the pitch but still marks the frequency: the voice then always takes the
    // tick's period and offset, even on a row whose effect cleared the mark (3xx, 5xy, EDy).
    int32_t position = channel->autoVibPos;
    int32_t amplitude = 0;
    switch (instrument->vibratoType) {
    case 0:
        amplitude = position >= 0 && position < 256 ? Sines().autoVibrato[position]
                                                    : AutoVibratoSine(position);
        break;
    case 1:
        amplitude = position < 128 ? 64 : -64;
        break;
    case 2:
        amplitude = (128 - ((position + 128) % 256)) >> 1;
        break;
    case 3:
        amplitude = (128 - ((384 - position) % 256)) >> 1;
        break;
    default:
        // Waveforms above 3 are not defined: such an instrument has no auto-vibrato.
        amplitude = 0;
        break;
    }
    amplitude *= instrument->vibratoDepth;
    if (instrument->vibratoSweep != 0) {
        amplitude = amplitude * channel->autoVibSweep / instrument->vibratoSweep;
    }
    channel->pitchOffset += amplitude >> 6;
    if (channel->autoVibSweep < instrument->vibratoSweep) {
        channel->autoVibSweep += 1;
    }
    channel->autoVibPos += instrument->vibratoRate;
    if (channel->autoVibPos > 255) {
        channel->autoVibPos -= 256;
    }
    channel->updateFlags |= UPDATE_FREQUENCY;
}
