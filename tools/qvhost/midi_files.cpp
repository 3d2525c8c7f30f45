/*
 * Reads and writes Standard MIDI Files through libsmf, keeps only channel messages, and converts
 * MIDI bytes to and from text. QuietSmf installs a GLib log handler for the "libsmf" domain for as
 * long as it lives. The handler stores the first warning-or-worse message in one file-level string
 * that every QuietSmf shares. readMidiFile treats any stored message as a damaged file.
 * writeMidiFile builds a single 960-ppqn track and saves it under a temporary name that is then
 * renamed onto the target, so a failed write leaves an existing file alone.
 */
#include "midi_files.h"

#include "errors.h"

#include <smf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qvhost
{

namespace
{
// libsmf reports damaged files through GLib's log (and often reads on past
// the damage). Keep its first complaint for our own message instead of
// letting it print, and treat any complaint as a damaged file.
std::string gFirstSmfComplaint;

// Only error, critical and warning levels count, and only the first one is kept; a null message is
// stored as "damaged" so the string still becomes non-empty.
void collectSmfMessage(const gchar*, GLogLevelFlags level, const gchar* message, gpointer)
{
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) &&
        gFirstSmfComplaint.empty())
        gFirstSmfComplaint = message ? message : "damaged";
}

// Its lifetime is one libsmf call sequence. Constructing one clears the shared complaint, so a
// complaint left from an earlier file cannot fail the next one.
class QuietSmf
{
public:
    QuietSmf()
        : handler_(
              g_log_set_handler("libsmf",
                                static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                            G_LOG_FLAG_RECURSION),
                                collectSmfMessage, nullptr))
    {
        gFirstSmfComplaint.clear();
    }
    // Removing the handler by its id restores GLib's normal logging for libsmf.
    ~QuietSmf() { g_log_remove_handler("libsmf", handler_); }
    const std::string& complaint() const { return gFirstSmfComplaint; }

private:
    guint handler_;
};

// Two uppercase hex digits per byte, separated by single spaces, e.g. {0x90, 0x3C, 0x64} gives "90
// 3C 64"; an empty vector gives "". Four chars hold a space, two digits and the terminator.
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

std::vector<TimedMidi> readMidiFile(const std::string& path)
{
    // Checked before libsmf runs, so a missing path gets its own message rather than a parse
    // complaint.
    if (!std::filesystem::is_regular_file(path))
        throw UserError("cannot read MIDI file \"" + path + "\": no such file");
    QuietSmf quiet;
    smf_t* smf = smf_load(path.c_str());
    // A file that loaded is still rejected if libsmf logged anything, because it may have read on
    // past the damage.
    if (!smf || !quiet.complaint().empty())
    {
        if (smf)
            smf_delete(smf);
        std::string why = quiet.complaint();
        // Drops libsmf's 13-character "SMF warning: " prefix so the reason reads cleanly inside
        // the parentheses.
        if (why.rfind("SMF warning: ", 0) == 0)
            why = why.substr(13);
        throw UserError("cannot read MIDI file \"" + path + "\": not a valid Standard MIDI File" +
                        (why.empty() ? "" : " (" + why + ")"));
    }
    std::vector<TimedMidi> messages;
    while (smf_event_t* event = smf_get_next_event(smf))
    {
        if (smf_event_is_metadata(event) || event->midi_buffer_length < 1)
            continue;
        const uint8_t status = event->midi_buffer[0];
        // Status bytes 0x80 to 0xEF are channel messages; values below are data bytes, and 0xF0
        // and up are system messages.
        if (status < 0x80 || status >= 0xF0)
            continue; // channel messages only; system messages are not played
        messages.push_back({event->time_seconds,
                            std::vector<uint8_t>(event->midi_buffer,
                                                 event->midi_buffer + event->midi_buffer_length)});
    }
    smf_delete(smf);
    // Stable, so messages with equal times keep their file order, e.g. a note-off and a note-on at
    // the same instant.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
    return messages;
}

void writeMidiFile(const std::string& path, const std::vector<TimedMidi>& messages)
{
    QuietSmf quiet;
    smf_t* smf = smf_new();
    // 960 ticks per quarter note.
    if (!smf || smf_set_ppqn(smf, 960) != 0)
        throw UserError("cannot create a MIDI file");
    smf_track_t* track = smf_track_new();
    smf_add_track(smf, track);
    for (const auto& m : messages)
    {
        // The same channel-message filter as reading, so empty and system messages are dropped
        // without error.
        if (m.bytes.empty() || m.bytes[0] < 0x80 || m.bytes[0] >= 0xF0)
            continue;
        // Keep only the bytes the status defines (modules forward 4 bytes).
        const size_t length = (m.bytes[0] & 0xF0) == 0xC0 || (m.bytes[0] & 0xF0) == 0xD0 ? 2 : 3;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, all others two.
        // Short input is padded with zeros ({0x90, 0x3C} becomes 90 3C 00), and longer input is
        // cut, e.g. {0xB0, 7, 100, 0} becomes 3 bytes.
        std::vector<uint8_t> bytes(length, 0);
        std::copy_n(m.bytes.begin(), std::min(length, m.bytes.size()), bytes.begin());
        smf_event_t* event = smf_event_new_from_pointer(bytes.data(), static_cast<int>(length));
        if (!event)
            continue;
        smf_track_add_event_seconds(track, event, m.seconds);
    }
    // The PID-suffixed name sits next to the target, so the rename replaces it in one step.
    const std::string temp = path + ".partial-" + std::to_string(getpid());
    const int failed = smf_save(smf, temp.c_str());
    smf_delete(smf);
    std::error_code ec;
    if (failed)
    {
        std::filesystem::remove(temp, ec);
        throw UserError("cannot write MIDI file \"" + path + "\"");
    }
    std::filesystem::rename(temp, path, ec);
    if (ec)
    {
        std::filesystem::remove(temp, ec);
        throw UserError("cannot move the MIDI file into \"" + path + "\": " + ec.message());
    }
}

// Each comma-separated part must be one or two hex digits, e.g. "90,3C,64" gives {0x90, 0x3C,
// 0x64}. Because the loop also runs when start equals the size, an empty text or a trailing comma
// yields an empty part and throws.
std::vector<uint8_t> parseHexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string part = text.substr(start, comma - start);
        unsigned value = 0;
        char extra = 0;
        // A result of exactly 1 means nothing followed the digits; "9G" also fills extra, returns
        // 2 and is rejected.
        if (part.empty() || part.size() > 2 ||
            std::sscanf(part.c_str(), "%x%c", &value, &extra) != 1)
            throw UserError("\"" + text +
                            "\": MIDI bytes are hex values from 00 to FF separated "
                            "by commas, e.g. 90,3C,64");
        bytes.push_back(static_cast<uint8_t>(value));
        // After the last part comma equals the size, so start passes it and the loop ends.
        start = comma + 1;
    }
    return bytes;
}

// Gives the hex bytes, then a readable label with channels counted 1 to 16. Missing data bytes
// read as 0, e.g. {0x91, 60, 100} gives "91 3C 64  note-on ch 2 note 60 vel 100".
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
        // Pitch bend is 14 bits sent low 7 bits first, e.g. bytes 00 40 give 0 | 64 << 7 = 8192,
        // the centre.
        std::snprintf(text, sizeof text, "pitch-bend ch %u value %u", channel, d1 | (d2 << 7));
        break;
    // System messages, or a first byte below 0x80, get no label.
    default:
        return hex(bytes);
    }
    return hex(bytes) + "  " + text;
}

} // namespace qvhost
