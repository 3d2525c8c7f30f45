#include "midi_files.h"

#include "error.h"
#include "output_file.h"
#include "pin_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <utility>

// A small Standard MIDI File reader and writer. (Debian's libsmf reads past
// the end of a truncated file, so it cannot be trusted with user files.)
// Every read is checked against the end of its chunk; anything that does not
// fit is a damaged file.

namespace qvhost
{

namespace
{

class Reader
{
public:
    Reader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}
    bool atEnd() const { return p_ >= end_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    uint8_t byte()
    {
        if (atEnd())
            throw qv::Error("unexpected end of data");
        return *p_++;
    }
    uint8_t peek() const
    {
        if (atEnd())
            throw qv::Error("unexpected end of data");
        return *p_;
    }
    uint32_t big(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | byte();
        return v;
    }
    // A variable-length quantity: at most four bytes.
    uint32_t varLen()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t b = byte();
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return v;
        }
        throw qv::Error("variable-length number longer than four bytes");
    }
    const uint8_t* take(size_t n)
    {
        if (n > left())
            throw qv::Error("data runs past the end of its chunk");
        const uint8_t* at = p_;
        p_ += n;
        return at;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

struct TickedMessage
{
    uint64_t tick;
    // Where the message goes among its tick's messages when tracks merge:
    // rounds in order, and in a round note-offs (class 0) before note-ons
    // (class 1); see MergeOrder.
    uint32_t round;
    uint8_t kind;
    size_t order; // file order, to keep simultaneous messages stable
    std::vector<uint8_t> bytes;
};

// At one tick, a note that ends in one track and starts again in another
// must end first, or the note-off would end the new note: across tracks,
// note-offs (and note-ons of velocity 0) go before note-ons. A track's own
// order holds where it matters: a note-off that follows the same key's
// note-on in its track at that tick (a note of no length) starts a later
// round, so it stays after that note-on; other messages keep the class of
// the message before them in their track, so they stay beside it.
class MergeOrder
{
public:
    // The round and class of the track's next message, at tick.
    std::pair<uint32_t, uint8_t> place(uint64_t tick, const std::vector<uint8_t>& bytes)
    {
        if (tick != tick_)
        {
            tick_ = tick;
            round_ = 0;
            kind_ = 0;
            onsThisRound_.clear();
        }
        const uint8_t type = bytes[0] & 0xF0;
        const bool noteOn = type == 0x90 && bytes.size() == 3 && bytes[2] != 0;
        const bool noteOff = type == 0x80 || (type == 0x90 && !noteOn);
        const uint16_t key = static_cast<uint16_t>(((bytes[0] & 0x0F) << 7) | (bytes[1] & 0x7F));
        if (noteOff && onsThisRound_.count(key))
        {
            ++round_;
            onsThisRound_.clear();
        }
        if (noteOn)
            onsThisRound_.insert(key);
        if (noteOn || noteOff)
            kind_ = noteOn ? 1 : 0;
        return {round_, kind_};
    }

private:
    uint64_t tick_ = 0;
    uint32_t round_ = 0;
    uint8_t kind_ = 0;
    std::set<uint16_t> onsThisRound_;
};

// Data bytes that follow a status; -1 for one that starts no message.
int dataBytes(uint8_t status)
{
    return static_cast<int>(qv::midiMessageLength(status)) - 1;
}

void readTrack(Reader track, std::vector<TickedMessage>& messages,
               std::map<uint64_t, uint32_t>& tempos)
{
    uint64_t tick = 0;
    uint8_t running = 0;
    MergeOrder merge;
    while (!track.atEnd())
    {
        tick += track.varLen();
        uint8_t status = track.peek();
        if (status < 0x80)
        {
            if (!running)
                throw qv::Error("data byte without a status byte");
            status = running; // running status
        }
        else
        {
            track.byte();
        }
        if (status == 0xFF) // meta event
        {
            const uint8_t type = track.byte();
            const uint32_t length = track.varLen();
            const uint8_t* data = track.take(length);
            if (type == 0x51 && length == 3)
                tempos[tick] = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
            if (type == 0x2F)
                return; // end of track
            continue;
        }
        if (status == 0xF0 || status == 0xF7) // system exclusive: not played
        {
            track.take(track.varLen());
            running = 0;
            continue;
        }
        if (status >= 0xF0)
            throw qv::Error("unexpected system message in a track");
        running = status;
        std::vector<uint8_t> bytes{status};
        for (int i = 0; i < dataBytes(status); ++i)
        {
            const uint8_t b = track.byte();
            if (b & 0x80)
                throw qv::Error("status byte where a data byte belongs");
            bytes.push_back(b);
        }
        const auto [round, kind] = merge.place(tick, bytes);
        messages.push_back({tick, round, kind, messages.size(), std::move(bytes)});
    }
}

struct FileHeader
{
    uint32_t trackCount;
    uint32_t division;
};

FileHeader readHeader(Reader& reader, size_t fileSize)
{
    if (fileSize < 14 || std::string(reinterpret_cast<const char*>(reader.take(4)), 4) != "MThd")
        throw qv::Error("no MThd header");
    const uint32_t headerLength = reader.big(4);
    if (headerLength < 6)
        throw qv::Error("header too short");
    const uint8_t* headerData = reader.take(headerLength);
    Reader header(headerData, headerData + headerLength);
    const uint32_t format = header.big(2);
    const uint32_t trackCount = header.big(2);
    const uint32_t division = header.big(2);
    if (format > 2)
        throw qv::Error("unknown format " + std::to_string(format));
    if (division == 0)
        throw qv::Error("zero time division");
    return {trackCount, division};
}

// Every track's messages, in time order; where they coincide, in MergeOrder's
// rounds and classes, then in file order.
std::vector<TickedMessage> readTracks(Reader& reader, uint32_t trackCount,
                                      std::map<uint64_t, uint32_t>& tempos)
{
    std::vector<TickedMessage> messages;
    uint32_t tracksRead = 0;
    while (!reader.atEnd() && tracksRead < trackCount)
    {
        const std::string id(reinterpret_cast<const char*>(reader.take(4)), 4);
        const uint32_t length = reader.big(4);
        const uint8_t* body = reader.take(length);
        if (id != "MTrk")
            continue; // unknown chunks are skipped
        readTrack(Reader(body, body + length), messages, tempos);
        ++tracksRead;
    }
    if (tracksRead < trackCount)
        throw qv::Error("the header announces " + std::to_string(trackCount) +
                        " tracks, the file holds " + std::to_string(tracksRead));
    std::stable_sort(messages.begin(), messages.end(),
                     [](const auto& a, const auto& b)
                     {
                         return std::tie(a.tick, a.round, a.kind, a.order) <
                                std::tie(b.tick, b.round, b.kind, b.order);
                     });
    return messages;
}

// SMPTE divisions have a fixed tick length.
std::vector<qv::TimedMessage<double>> smpteTimed(std::vector<TickedMessage>& messages,
                                                 uint32_t division)
{
    const int fps = -static_cast<int8_t>(division >> 8);
    const int perFrame = division & 0xFF;
    if (fps <= 0 || perFrame == 0)
        throw qv::Error("bad SMPTE time division");
    const double secondsPerTick = 1.0 / (fps == 29 ? 29.97 : fps) / perFrame;
    std::vector<qv::TimedMessage<double>> timed;
    timed.reserve(messages.size());
    for (auto& m : messages)
        timed.push_back({m.tick * secondsPerTick, std::move(m.bytes)});
    return timed;
}

// Ticks of a quarter-note division to seconds through the tempo map.
std::vector<qv::TimedMessage<double>> tempoTimed(std::vector<TickedMessage>& messages,
                                                 uint32_t division,
                                                 const std::map<uint64_t, uint32_t>& tempos)
{
    const double ppqn = division;
    uint64_t segmentTick = 0;
    double segmentSeconds = 0.0;
    uint32_t tempo = 500000; // 120 bpm until the file says otherwise
    auto nextTempo = tempos.begin();
    std::vector<qv::TimedMessage<double>> timed;
    timed.reserve(messages.size());
    for (auto& m : messages)
    {
        while (nextTempo != tempos.end() && nextTempo->first <= m.tick)
        {
            segmentSeconds += (nextTempo->first - segmentTick) * tempo / 1e6 / ppqn;
            segmentTick = nextTempo->first;
            tempo = nextTempo->second ? nextTempo->second : tempo;
            ++nextTempo;
        }
        timed.push_back(
            {segmentSeconds + (m.tick - segmentTick) * tempo / 1e6 / ppqn, std::move(m.bytes)});
    }
    return timed;
}

} // namespace

std::vector<qv::TimedMessage<double>> readMidiFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw qv::Error("cannot read MIDI file \"" + path + "\": no such file or not readable");
    return parseMidiFile(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}), path);
}

std::vector<qv::TimedMessage<double>> parseMidiFile(const std::vector<uint8_t>& file,
                                                    const std::string& path)
{
    try
    {
        Reader reader(file.data(), file.data() + file.size());
        const FileHeader header = readHeader(reader, file.size());
        std::map<uint64_t, uint32_t> tempos; // tick -> microseconds per quarter note
        auto messages = readTracks(reader, header.trackCount, tempos);
        if (header.division & 0x8000)
            return smpteTimed(messages, header.division);
        return tempoTimed(messages, header.division, tempos);
    }
    catch (const qv::Error& damage) // the readers above throw only for damage
    {
        throw qv::Error("cannot read MIDI file \"" + path + "\": not a valid Standard MIDI File (" +
                        damage.what() + ")");
    }
}

void writeMidiFile(const std::string& path, const std::vector<qv::TimedMessage<double>>& messages)
{
    constexpr uint32_t kPpqn = 960;
    constexpr double kTicksPerSecond = kPpqn * 2.0; // 120 bpm
    std::vector<uint8_t> track;
    auto varLen = [&](uint32_t v)
    {
        uint8_t bytes[4];
        int n = 0;
        bytes[n++] = v & 0x7F;
        while ((v >>= 7) && n < 4)
            bytes[n++] = static_cast<uint8_t>((v & 0x7F) | 0x80);
        while (n > 0)
            track.push_back(bytes[--n]);
    };
    uint64_t now = 0;
    for (const auto& m : messages)
    {
        if (m.bytes.empty() || m.bytes[0] < 0x80 || m.bytes[0] >= 0xF0)
            continue;
        const uint64_t tick =
            static_cast<uint64_t>(std::llround(std::max(0.0, m.time) * kTicksPerSecond));
        varLen(static_cast<uint32_t>(std::min<uint64_t>(tick > now ? tick - now : 0, 0x0FFFFFFF)));
        now = std::max(now, tick);
        // Only the bytes the status defines (modules forward 4 bytes).
        track.push_back(m.bytes[0]);
        for (int i = 1; i <= dataBytes(m.bytes[0]); ++i)
            track.push_back(i < static_cast<int>(m.bytes.size()) ? m.bytes[i] & 0x7F : 0);
    }
    varLen(0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 static_cast<uint8_t>(kPpqn >> 8),
                                 static_cast<uint8_t>(kPpqn & 0xFF),
                                 'M',
                                 'T',
                                 'r',
                                 'k'};
    const auto length = static_cast<uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        file.push_back(static_cast<uint8_t>(length >> shift));
    file.insert(file.end(), track.begin(), track.end());

    writeOutputFile(path, std::string(file.begin(), file.end()));
}

namespace
{
std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char byte[4];
    for (uint8_t b : bytes)
    {
        std::snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ", b);
        out += byte;
    }
    return out;
}
} // namespace

std::string describeMidi(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return "(empty)";
    const unsigned type = bytes[0] & 0xF0;
    const unsigned channel = (bytes[0] & 0x0F) + 1;
    const unsigned d1 = bytes.size() > 1 ? bytes[1] : 0;
    const unsigned d2 = bytes.size() > 2 ? bytes[2] : 0;
    char text[96];
    switch (type)
    {
    case 0x80:
        std::snprintf(text, sizeof text, "note-off ch %u note %u vel %u", channel, d1, d2);
        break;
    case 0x90:
        std::snprintf(text, sizeof text, "note-on ch %u note %u vel %u", channel, d1, d2);
        break;
    case 0xA0:
        std::snprintf(text, sizeof text, "poly-pressure ch %u note %u value %u", channel, d1, d2);
        break;
    case 0xB0:
        std::snprintf(text, sizeof text, "control ch %u number %u value %u", channel, d1, d2);
        break;
    case 0xC0:
        std::snprintf(text, sizeof text, "program ch %u number %u", channel, d1);
        break;
    case 0xD0:
        std::snprintf(text, sizeof text, "pressure ch %u value %u", channel, d1);
        break;
    case 0xE0:
        std::snprintf(text, sizeof text, "pitch-bend ch %u value %u", channel, d1 | (d2 << 7));
        break;
    default:
        return hex(bytes);
    }
    return hex(bytes) + "  " + text;
}

} // namespace qvhost
