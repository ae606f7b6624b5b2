/*
 * Turns score text into a grid of note cells by running its commands in the order they stand.
 * ComposeScore strips comments, joins a phrase's continuation lines and hands one command at a
 * time to ParseLine, which writes into the shared ComposedModule. Order matters: channels before
 * length, which allocates the grid; length before notes; instruments and phrases before the play
 * that uses them. Play and cell go through ParseToken and PlaceToken, while fade and cut edit
 * cells directly. The first failing command stops the run with its line number in the shared error
 * string, leaving the module partly filled.
 */
#include "tools/composer/Score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace composer {

namespace {

// The XM note value for key off, one above the highest playable note, 96, so it can share the note
// field.
constexpr int KEY_OFF = 97;

// Tokens stay as text until a play command parses them, so a malformed token is reported on the
// line of the play, not of the phrase.
struct Phrase {
    int step = 1;
    std::vector<std::string> tokens;
    int width = 1; // channels its widest chord needs
};

// State shared by the commands of one ComposeScore call. Module and error refer to the caller's
// objects, so a Parser must not outlive that call.
struct Parser {
    ComposedModule& module;
    std::string& error;
    std::map<std::string, Phrase> phrases;
    int lineNumber = 0;

    // Returns false so that a caller can report and leave in one statement. It overwrites an
    // earlier message, which is why callers check for an empty error before giving their usage
    // text.
    bool Fail(const std::string& message) {
        error = "line " + std::to_string(lineNumber) + ": " + message;
        return false;
    }
};

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream stream(line);
    std::string word;
    while (stream >> word) {
        words.push_back(word);
    }
    return words;
}

// The whole text must be a number: "12x" fails because strtod stops before the end. The empty
// check is needed since strtod on "" also ends at the terminator and would pass as 0.
bool ParseNumber(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// A position on the grid: rows ("392"), seconds ("49s", "30.5s"), or a sum of them ("49s+8").
bool ParseRow(const std::string& text, int& row) {
    row = 0;
    size_t start = 0;
    // The <= lets a trailing '+' be noticed: for "5+" start equals the size, the last part is
    // empty and ParseNumber rejects it. Empty text fails the same way.
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        std::string part =
            text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        double value = 0.0;
        bool seconds = !part.empty() && part.back() == 's';
        if (seconds) {
            part.pop_back();
        }
        if (!ParseNumber(part, value)) {
            return false;
        }
        // A second is fixed at 10 rows, whatever tempo and speed say; that is true time when a row
        // lasts 0.1 s, as with tempo 125 and speed 5. "49s+8" gives 490 + 8 = 498 and "30.5s"
        // gives 305.
        row += static_cast<int>(std::lround(seconds ? value * 10.0 : value));
        if (plus == std::string::npos) {
            break;
        }
        start = plus + 1;
    }
    return true;
}

// "key=value" options after the positional words of a command.
std::map<std::string, std::string> ParseOptions(const std::vector<std::string>& words,
                                                size_t from) {
    // The map holds options sorted by key, not in written order, and a repeated key keeps its last
    // value. Words without '=' are skipped silently.
    std::map<std::string, std::string> options;
    for (size_t i = from; i < words.size(); ++i) {
        size_t equals = words[i].find('=');
        if (equals != std::string::npos) {
            options[words[i].substr(0, equals)] = words[i].substr(equals + 1);
        }
    }
    return options;
}

// Note names in tracker numbering: C-0 is 1, so A-4 is 58.
bool ParseNote(const std::string& text, int& note) {
    // Indexed by letter from A, while an octave starts at C, hence A and B at the top with 9 and
    // 11.
    static const int SEMITONES[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    if (text.size() < 2 || text[0] < 'A' || text[0] > 'G') {
        return false;
    }
    int semitone = SEMITONES[text[0] - 'A'];
    size_t pos = 1;
    if (text[pos] == '#') {
        ++semitone;
        ++pos;
    } else if (text[pos] == 'b') {
        --semitone;
        ++pos;
    }
    // Exactly one octave digit must end the text. The length test comes first, so for "Ab" the
    // digit test never reads past the name.
    if (pos + 1 != text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
        return false;
    }
    // A4 gives 4 * 12 + 9 + 1 = 58. A flat may cross the octave: Cb4 gives 48, the same as B3. The
    // range runs from C0 (1) to B7 (96), so Cb0 and C8 are refused.
    note = (text[pos] - '0') * 12 + semitone + 1;
    return note >= 1 && note <= 96;
}

// XM effect letters continue after the digits: A is 10, G is 16, Z is 35. Lower case is refused
// with -1.
int EffectNumber(char code) {
    if (code >= '0' && code <= '9') {
        return code - '0';
    }
    if (code >= 'A' && code <= 'Z') {
        return code - 'A' + 10;
    }
    return -1;
}

// One token: "." nothing, "-" key off, or NOTE[+NOTE...][@VOLUME][!EFFECT...].
struct Token {
    bool keyOff = false;
    bool glide = false; // "~": slide to the notes (3xx) instead of striking them again
    std::vector<int> notes;
    // -1 means no volume was written, which PlaceToken must tell apart from "@0", a silent note.
    int volume = -1;
    std::vector<std::pair<int, int>> effects;
};

bool ParseToken(const std::string& text, Token& token) {
    token = Token();
    if (text == ".") {
        return true;
    }
    if (text == "-") {
        token.keyOff = true;
        return true;
    }
    std::string rest = text;
    // The suffixes are peeled from the right, '~' first, then effects, then the volume, so they
    // must be written in the opposite order: "C4+E4@48!A02~".
    if (!rest.empty() && rest.back() == '~') {
        token.glide = true;
        rest.pop_back();
    }
    std::vector<std::string> effectTexts;
    size_t bang;
    // Searching from the end collects the effects right to left. PlaceToken stores them in that
    // order into one effect field, so of several the leftmost stays.
    while ((bang = rest.rfind('!')) != std::string::npos) {
        effectTexts.push_back(rest.substr(bang + 1));
        rest.erase(bang);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        double volume;
        if (!ParseNumber(rest.substr(at + 1), volume) || volume < 0 || volume > 64) {
            return false;
        }
        token.volume = static_cast<int>(volume);
        rest.erase(at);
    }
    for (const std::string& effect : effectTexts) {
        // An effect is exactly three characters: its number and a two-digit hex parameter. "C20"
        // becomes effect 12 with parameter 32. Any other length fails through number -1.
        int number = effect.size() == 3 ? EffectNumber(effect[0]) : -1;
        std::string digits = effect.size() == 3 ? effect.substr(1) : std::string();
        char* end = nullptr;
        long parameter = std::strtol(digits.c_str(), &end, 16);
        if (number < 0 || !end || *end != '\0') {
            return false;
        }
        token.effects.push_back({number, static_cast<int>(parameter)});
    }
    // "@32" or "!A02" alone is valid and changes a sounding note, but a lone "~" has nothing to
    // act on and fails.
    if (rest.empty()) {
        return !token.effects.empty() || token.volume >= 0; // an effect or volume without a note
    }
    size_t start = 0;
    while (true) {
        size_t plus = rest.find('+', start);
        int note;
        if (!ParseNote(
                rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start),
                note)) {
            return false;
        }
        token.notes.push_back(note);
        if (plus == std::string::npos) {
            break;
        }
        start = plus + 1;
    }
    return true;
}

struct Placement {
    int channel = 0;
    int instrument = 0;
    int transpose = 0;
    int volumeScale = 64; // scales token volumes; a token without one gets this volume
    bool volumeGiven = false;
    // Far beyond a song's rows, so without an until option only the song's end clips the notes.
    int until = 1 << 30;
    bool spread = false; // chord voices panned from left to right (8xx on each note)
};

// Writes one token at a row, with chord voices on neighbouring channels from place.channel up.
// Just the fields the token supplies are changed, so a later "@32" cell can soften a note that an
// earlier play put there.
bool PlaceToken(Parser& parser, const Token& token, int row, int width, const Placement& place) {
    ComposedModule& module = parser.module;
    if (row < 0 || row >= module.rows || row >= place.until) {
        return true; // clipped: outside the song or past the placement's end
    }
    // A key off covers the width given by the caller, for play the widest chord of the phrase, so
    // that no voice of an earlier chord keeps sounding. A token without notes touches one channel.
    int voices = token.keyOff ? width : std::max<int>(1, static_cast<int>(token.notes.size()));
    for (int v = 0; v < voices; ++v) {
        int channel = place.channel + v;
        if (channel >= module.channels) {
            return parser.Fail("chord reaches past the last channel");
        }
        ScoreCell& cell = module.At(row, channel);
        if (token.keyOff) {
            cell.note = KEY_OFF;
            cell.instrument = 0;
        } else if (!token.notes.empty()) {
            int note = token.notes[v] + place.transpose;
            if (note < 1 || note > 96) {
                return parser.Fail("transposed note out of range");
            }
            cell.note = static_cast<uint8_t>(note);
            // A glide keeps the sounding note (no instrument: its volume and panning stay).
            cell.instrument = token.glide ? 0 : static_cast<uint8_t>(place.instrument);
        }
        // With vol=32, "@48" becomes 48 * 32 / 64 = 24. Without "@", a note takes the vol value if
        // one was given; otherwise -1 leaves the volume column alone and the instrument's own
        // volume applies.
        int volume = token.volume >= 0
                         ? token.volume * place.volumeScale / 64
                         : (place.volumeGiven && !token.notes.empty() ? place.volumeScale : -1);
        if (volume >= 0) {
            // In the XM volume column 0x10 to 0x50 mean set volume 0 to 64, so 24 is stored as
            // 0x28 and 0 stays distinct from an empty column.
            cell.volume = static_cast<uint8_t>(0x10 + std::min(volume, 64));
        }
        if (token.glide) {
            cell.effect = 3; // 3xx: tone portamento, 48 period units a tick (a quick, soft glide)
            // The glide is tested before the spread because a cell has room for one effect; a
            // gliding chord keeps the panning it was struck with.
            cell.parameter = 12;
        } else if (place.spread && voices > 1 && !token.notes.empty()) {
            cell.effect = 8; // 8xx: set panning, so the chord opens across the stereo field
            // Three voices get 40, 128 and 216, centred on 128. The voices > 1 test above also
            // keeps this from dividing by zero.
            cell.parameter = static_cast<uint8_t>(40 + 176 * v / (voices - 1));
        }
        // Comes last so that an effect written in the token replaces the automatic glide or
        // panning.
        for (const auto& [number, parameter] : token.effects) {
            cell.effect = static_cast<uint8_t>(number);
            cell.parameter = static_cast<uint8_t>(parameter);
        }
    }
    return true;
}

bool ParseInstrument(Parser& parser, const std::vector<std::string>& words) {
    double number;
    if (words.size() < 3 || !ParseNumber(words[1], number) || number < 1 || number > 128) {
        return parser.Fail("instrument NUMBER NAME key=value...");
    }
    auto& instruments = parser.module.instruments;
    // The vector index is the instrument number minus one, so a gap or a repeat would make play
    // commands refer to the wrong sound.
    if (static_cast<size_t>(number) != instruments.size() + 1) {
        return parser.Fail("instruments must be numbered 1, 2, 3... in order");
    }
    ScoreInstrument instrument;
    instrument.name = words[2];
    for (const auto& [key, value] : ParseOptions(words, 3)) {
        // Conversion is tried for every option, but its result matters only past kind and env,
        // whose values are text.
        double v = 0.0;
        bool numeric = ParseNumber(value, v);
        if (key == "kind") {
            instrument.synth.kind = value;
        } else if (key == "env") {
            // Points "tick:value" separated by commas.
            std::stringstream points(value);
            std::string point;
            while (std::getline(points, point, ',')) {
                size_t colon = point.find(':');
                double tick, level;
                if (colon == std::string::npos || !ParseNumber(point.substr(0, colon), tick) ||
                    !ParseNumber(point.substr(colon + 1), level)) {
                    return parser.Fail("bad envelope point '" + point + "'");
                }
                // Fractions are cut off here, so "4.9:32" is stored as tick 4, level 32.
                instrument.envelope.push_back({static_cast<int>(tick), static_cast<int>(level)});
            }
            if (instrument.envelope.size() > 12) {
                return parser.Fail("an envelope has at most 12 points");
            }
        } else if (!numeric) {
            return parser.Fail("option " + key + " needs a number");
        } else if (key == "brightness") {
            instrument.synth.brightness = static_cast<float>(v);
        } else if (key == "detune") {
            instrument.synth.detune = static_cast<float>(v);
        } else if (key == "length") {
            instrument.synth.length = static_cast<float>(v);
        } else if (key == "drive") {
            instrument.synth.drive = static_cast<float>(v);
        } else if (key == "level") {
            instrument.synth.level = static_cast<float>(v);
        } else if (key == "seed") {
            instrument.synth.seed = static_cast<uint32_t>(v);
        } else if (key == "volume") {
            instrument.volume = std::clamp(static_cast<int>(v), 0, 64);
        } else if (key == "pan") {
            instrument.panning = std::clamp(static_cast<int>(v), 0, 255);
        } else if (key == "sustain") {
            instrument.sustainPoint = static_cast<int>(v);
        } else if (key == "fadeout") {
            instrument.fadeout = std::clamp(static_cast<int>(v), 0, 4095);
        } else {
            return parser.Fail("unknown instrument option " + key);
        }
    }
    // Checked after the loop, when both the envelope and the sustain point are known. With four
    // points 0 to 3 are valid; without an envelope any sustain point from 0 up fails.
    if (instrument.sustainPoint >= static_cast<int>(instrument.envelope.size())) {
        return parser.Fail("sustain point past the envelope");
    }
    // Must follow the option loop, since the sound is made from the finished settings. The
    // instrument joins the module only if this succeeds.
    if (!SynthesiseSound(instrument.synth, instrument.sound)) {
        return parser.Fail("unknown sound kind '" + instrument.synth.kind + "'");
    }
    instruments.push_back(std::move(instrument));
    return true;
}

bool ParseChannel(Parser& parser, const std::string& text, int& channel) {
    double value;
    if (!ParseNumber(text, value) || value < 1 || value > parser.module.channels) {
        return parser.Fail("channel must be 1 to " + std::to_string(parser.module.channels));
    }
    // Scores count channels from 1, the grid from 0.
    channel = static_cast<int>(value) - 1;
    return true;
}

// Fills in what the options name and leaves the rest of place as the caller set it, so a play's
// positional instrument survives unless instr= overrides it.
bool ParsePlacement(Parser& parser, const std::vector<std::string>& words, size_t optionsFrom,
                    Placement& place) {
    for (const auto& [key, value] : ParseOptions(words, optionsFrom)) {
        double v;
        if (key == "until") {
            if (!ParseRow(value, place.until)) {
                return parser.Fail("bad until position");
            }
        } else if (key == "spread") {
            place.spread = value == "1";
        } else if (key == "instr" || key == "transpose" || key == "vol" || key == "times") {
            // times is only checked for being a number here; play reads its value itself.
            if (!ParseNumber(value, v)) {
                return parser.Fail(key + " needs a number");
            }
            if (key == "instr") {
                place.instrument = static_cast<int>(v);
            } else if (key == "transpose") {
                place.transpose = static_cast<int>(v);
            } else if (key == "vol") {
                place.volumeScale = std::clamp(static_cast<int>(v), 0, 64);
                place.volumeGiven = true;
            }
        } else {
            return parser.Fail("unknown option " + key);
        }
    }
    // Covers the positional instrument as well, which is why play sets it before calling. 0 is
    // allowed and writes notes without an instrument number.
    if (place.instrument < 0 ||
        place.instrument > static_cast<int>(parser.module.instruments.size())) {
        return parser.Fail("no such instrument");
    }
    return true;
}

bool ParseLine(Parser& parser, const std::vector<std::string>& words) {
    ComposedModule& module = parser.module;
    const std::string& command = words[0];
    double value = 0.0;
    if (command == "title") {
        module.title.clear();
        for (size_t i = 1; i < words.size(); ++i) {
            module.title += (i > 1 ? " " : "") + words[i];
        }
        return true;
    }
    if (command == "tempo" || command == "speed" || command == "channels") {
        if (words.size() != 2 || !ParseNumber(words[1], value)) {
            return parser.Fail(command + " needs one number");
        }
        int number = static_cast<int>(value);
        if (command == "tempo") {
            module.tempo = number;
        } else if (command == "speed") {
            module.speed = number;
        } else {
            // The grid is sized from the channel count, so changing the count after length would
            // break the cell layout.
            if (number < 1 || number > 32 || !module.grid.empty()) {
                return parser.Fail("channels must be 1 to 32, before length");
            }
            module.channels = number;
        }
        return true;
    }
    if (command == "length" || command == "restart") {
        int row;
        if (words.size() != 2 || !ParseRow(words[1], row)) {
            return parser.Fail(command + " needs one position");
        }
        if (command == "length") {
            if (row <= 0 || row % 64 != 0) {
                return parser.Fail("length must be a positive multiple of 64 rows");
            }
            module.rows = row;
            // A repeated length command starts again with an empty grid, dropping notes placed
            // before it.
            module.grid.assign(static_cast<size_t>(row) * module.channels, ScoreCell());
        } else {
            module.restart = row;
        }
        return true;
    }
    if (command == "instrument") {
        return ParseInstrument(parser, words);
    }
    if (module.grid.empty()) {
        return parser.Fail("length must come before notes");
    }
    if (command == "phrase") {
        // phrase NAME step=N : tokens...   (tokens may go on over following ": ..." lines)
        auto colon = std::find(words.begin(), words.end(), ":");
        if (words.size() < 3 || colon == words.end()) {
            return parser.Fail("phrase NAME step=N : tokens...");
        }
        Phrase phrase;
        // The token words are scanned too, which does no harm as they normally hold no '='.
        auto options = ParseOptions(words, 2);
        if (options.count("step") && (!ParseNumber(options["step"], value) || value < 1)) {
            return parser.Fail("bad step");
        }
        phrase.step = options.count("step") ? static_cast<int>(value) : 1;
        for (auto it = colon + 1; it != words.end(); ++it) {
            // A "|" is a bar line for the reader's eye and takes no time on the grid; an empty
            // step needs ".".
            if (*it != "|") {
                phrase.tokens.push_back(*it);
            }
        }
        // Redefining a name affects later plays; notes already placed stay, since play copies them
        // into the grid.
        parser.phrases[words[1]] = phrase;
        return true;
    }
    if (command == ":") {
        return parser.Fail("continuation line without a phrase");
    }
    if (command == "play") {
        // play CHANNEL INSTRUMENT AT PHRASE [times=N] [transpose=T] [vol=V] [until=AT]
        Placement place;
        int row;
        double instrument;
        if (words.size() < 5 || !ParseChannel(parser, words[1], place.channel) ||
            !ParseNumber(words[2], instrument) || !ParseRow(words[3], row)) {
            // ParseChannel may already have left a more exact message, which is kept; the usage
            // text fills in when the error is still empty. This relies on ComposeScore clearing it
            // at the start.
            return parser.error.empty() ? parser.Fail("play CHANNEL INSTRUMENT AT PHRASE [options]")
                                        : false;
        }
        place.instrument = static_cast<int>(instrument);
        auto found = parser.phrases.find(words[4]);
        if (found == parser.phrases.end()) {
            return parser.Fail("no phrase named " + words[4]);
        }
        if (!ParsePlacement(parser, words, 5, place)) {
            return false;
        }
        auto options = ParseOptions(words, 5);
        int times = options.count("times") ? std::atoi(options["times"].c_str()) : 1;
        const Phrase& phrase = found->second;
        std::vector<Token> tokens(phrase.tokens.size());
        int width = 1;
        // The tokens are parsed once before anything is placed, because a key off early in the
        // phrase needs the width of a chord that may come later.
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (!ParseToken(phrase.tokens[i], tokens[i])) {
                return parser.Fail("bad token '" + phrase.tokens[i] + "' in phrase " + words[4]);
            }
            width = std::max<int>(width, static_cast<int>(tokens[i].notes.size()));
        }
        int length = static_cast<int>(tokens.size()) * phrase.step;
        for (int repeat = 0; repeat < times; ++repeat) {
            for (size_t i = 0; i < tokens.size(); ++i) {
                // With row 64, step 4 and 8 tokens, length is 32, so token 3 of the second pass
                // lands on 64 + 32 + 12 = 108. Repeats that run past the song's end are clipped by
                // PlaceToken.
                int at = row + repeat * length + static_cast<int>(i) * phrase.step;
                if (!PlaceToken(parser, tokens[i], at, width, place)) {
                    return false;
                }
            }
        }
        return true;
    }
    if (command == "cell") {
        // cell CHANNEL AT TOKEN [instr=I] [vol=V]
        Placement place;
        int row;
        Token token;
        if (words.size() < 4 || !ParseChannel(parser, words[1], place.channel) ||
            !ParseRow(words[2], row)) {
            return parser.error.empty() ? parser.Fail("cell CHANNEL AT TOKEN [instr=I]") : false;
        }
        if (!ParseToken(words[3], token)) {
            return parser.Fail("bad token '" + words[3] + "'");
        }
        if (!ParsePlacement(parser, words, 4, place)) {
            return false;
        }
        return PlaceToken(parser, token, row,
                          static_cast<int>(std::max<size_t>(1, token.notes.size())), place);
    }
    if (command == "fade") {
        // fade CHANNEL FROM TO: global volume set (Gxx) every two rows, from 64 down to 0.
        int channel, from, to;
        if (words.size() != 4 || !ParseChannel(parser, words[1], channel) ||
            !ParseRow(words[2], from) || !ParseRow(words[3], to) || to <= from) {
            return parser.error.empty() ? parser.Fail("fade CHANNEL FROM TO") : false;
        }
        // Global volume acts on the whole song; the channel merely carries the effect, replacing
        // any effect there but keeping notes and volumes.
        for (int row = from; row <= to && row < module.rows; row += 2) {
            ScoreCell& cell = module.At(row, channel);
            cell.effect = 16; // Gxx: set global volume
            // A fade from row 0 to 16 gives 64 at row 0, 32 at row 8 and 0 at row 16. The check
            // that to lies after from keeps the divisor above zero.
            cell.parameter = static_cast<uint8_t>(std::lround(64.0 * (to - row) / (to - from)));
        }
        return true;
    }
    if (command == "cut") {
        // cut AT FIRST LAST [rows=N] [back=ROWS]: a gap of N rows (default 2) on channels
        // FIRST..LAST from AT: their notes there are removed and the volume drops to 0 at AT.
        // With back, they slide up again from AT + ROWS over seven rows.
        int row, first, last;
        if (words.size() < 4 || !ParseRow(words[1], row) ||
            !ParseChannel(parser, words[2], first) || !ParseChannel(parser, words[3], last) ||
            last < first) {
            return parser.error.empty() ? parser.Fail("cut AT FIRST LAST [rows=N] [back=ROWS]")
                                        : false;
        }
        auto options = ParseOptions(words, 4);
        int gap = options.count("rows") ? std::atoi(options["rows"].c_str()) : 2;
        // Without the option back is -1, which switches off the slide loop below.
        int back = options.count("back") ? std::atoi(options["back"].c_str()) : -1;
        for (int channel = first; channel <= last; ++channel) {
            for (int r = row; r < row + gap && r < module.rows; ++r) {
                module.At(r, channel) = ScoreCell();
            }
            if (row < module.rows) {
                // Must follow the clearing loop, which would wipe it. Removing notes alone would
                // not silence one struck before the cut.
                module.At(row, channel).volume = 0x10; // set volume 0
            }
            for (int r = row + back; back > 0 && r < row + back + 7 && r < module.rows; ++r) {
                ScoreCell& later = module.At(r, channel);
                // Rows with a note or effect of their own are passed over, so the slide never
                // replaces written music. At speed 5 the slide acts on four ticks a row, adding 8,
                // or 56 over seven free rows.
                if (later.effect == 0 && later.parameter == 0 && later.note == 0) {
                    later.effect = 10; // Axy: volume slide, here up by 2 a tick
                    later.parameter = 0x20;
                }
            }
        }
        return true;
    }
    return parser.Fail("unknown command " + command);
}

} // namespace

bool ComposeScore(const std::string& text, ComposedModule& module, std::string& error) {
    module = ComposedModule();
    // Cleared before parsing because ParseLine reads an empty error as "nothing reported yet".
    error.clear();
    Parser parser{module, error, {}, 0};
    std::istringstream stream(text);
    std::string line;
    std::vector<std::string> pending; // a command with its continuation lines joined
    int pendingLine = 0;
    // Runs the waiting command under the number of its first line, so an error in a continued
    // phrase points to where the phrase begins. With nothing waiting, as at the first command, it
    // succeeds.
    auto flush = [&]() {
        if (pending.empty()) {
            return true;
        }
        parser.lineNumber = pendingLine;
        bool ok = ParseLine(parser, pending);
        pending.clear();
        return ok;
    };
    int number = 0;
    while (std::getline(stream, line)) {
        ++number;
        // A comment starts at a '#' that begins a word; inside a word it is a sharp (G#3).
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' &&
                (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
                line.erase(i);
                break;
            }
        }
        std::vector<std::string> words = SplitWords(line);
        // Skips blank and comment lines without flushing, so they may stand between a phrase and
        // its continuation.
        if (words.empty()) {
            continue;
        }
        // The leading ':' is dropped and the rest appended, so ParseLine sees one long phrase. A
        // ':' after any other command becomes a command itself and is refused there.
        if (words[0] == ":" && !pending.empty() && pending[0] == "phrase") {
            pending.insert(pending.end(), words.begin() + 1, words.end());
            continue;
        }
        if (!flush()) {
            return false;
        }
        pending = words;
        pendingLine = number;
    }
    // A command runs when the next one arrives, so the last of the score is still waiting here.
    if (!flush()) {
        return false;
    }
    // Length accepts only positive rows, so 0 means that no length command ran. This also catches
    // an empty score.
    if (module.rows == 0) {
        error = "the score has no length";
        return false;
    }
    return true;
}

} // namespace composer
