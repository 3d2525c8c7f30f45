/*
 * Turns what a module sends into timed log lines: control values, stream states, MIDI messages and
 * sleep requests. Each line gives the frame and the time in seconds, either as fixed-width text
 * columns or as one JSON object per line. PatchEventLog receives each node's batches from the
 * engine and creates one EventLog per node the first time that node sends. In text mode it heads
 * each run of lines with the node's name whenever the sending node changes. EventLog writes its
 * text header before its first logged line and drops every other kind of item. It also remembers
 * each pin's last stream report, so the same report at the same frame is written once.
 */
#include "event_log.h"

#include "control_values.h"
#include "pin_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qvhost
{

namespace
{
// Cuts the bytes down to the length qv::unpaddedMidiLength counts, so a MIDI message is logged and
// dumped without the padding that follows it.
std::vector<uint8_t> withoutPadding(const std::vector<uint8_t>& bytes)
{
    return {bytes.begin(),
            bytes.begin() + static_cast<long>(qv::unpaddedMidiLength(bytes.data(), bytes.size()))};
}

// A patch starts a moment before its frame 0 (the modules take their first
// events then); the log shows that moment as frame 0.
int64_t loggedFrame(const qv::SentItem& item)
{
    return std::max<int64_t>(0, item.absoluteTime());
}
} // namespace

EventLog::EventLog(const qv::ModuleDescription& module, double sampleRate, bool json, FILE* out)
    : module_(module), sampleRate_(sampleRate), json_(json), out_(out)
{
}

void EventLog::header()
{
    // The column header exists only in text mode, but headerDone_ is set in JSON mode too. Because
    // header() runs just before a line is printed, a log that writes nothing has no header.
    if (!json_ && !headerDone_)
        std::fprintf(out_, "%-10s %-12s %-14s %s\n", "frame", "seconds", "pin", "event");
    headerDone_ = true;
}

void EventLog::write(const std::vector<qv::SentItem>& items)
{
    using Kind = qv::SentItem::Kind;
    for (const auto& item : items)
    {
        // Only values, stream states and sleeps are logged. Any other kind is skipped before
        // header() runs, so it cannot cause the header to be printed.
        if (item.kind != Kind::Value && item.kind != Kind::Streaming && item.kind != Kind::Sleep)
            continue;
        if (item.kind == Kind::Streaming && repeatsLastReport(item))
            continue;
        header();
        // An index outside the description's pins gives no pin. The line then names it #N, and its
        // value is described with a null pin.
        const qv::PinDescription* pin =
            item.pin >= 0 && item.pin < static_cast<int32_t>(module_.pins.size())
                ? &module_.pins[item.pin]
                : nullptr;
        std::string pinName = "-";
        // Sleep lines have no pin and show "-" in that column.
        if (item.kind != Kind::Sleep)
            pinName = pin ? pin->name : std::string("#").append(std::to_string(item.pin));
        const int64_t frame = loggedFrame(item);
        // For example, frame 48000 at 48000 Hz logs as 1.000000 seconds.
        const double seconds = static_cast<double>(frame) / sampleRate_;

        std::string event;
        std::string value;
        // A MIDI pin's value is described after its padding is cut off, while any other value is
        // described from its raw bytes. A stream item reads "streaming" or "still" from its flag.
        if (item.kind == Kind::Sleep)
            event = "sleep";
        else if (item.kind == Kind::Streaming)
            event = item.streaming ? "streaming" : "still";
        else if (pin && pin->type == qv::PinType::Midi)
            event = "midi", value = describeValue(pin, withoutPadding(item.data));
        else
            event = "value", value = describeValue(pin, item.data);

        if (json_)
        {
            nlohmann::json line = {{"frame", frame}, {"seconds", seconds}, {"event", event}};
            if (item.kind != Kind::Sleep)
            {
                line["pin"] = pinName;
                line["index"] = item.pin;
            }
            // Int, Float and Bool pins store their value as a JSON number or bool. A value on any
            // other pin, or with no pin, falls back to describeValue's text. Sleep lines get no
            // value field.
            if (item.kind == Kind::Streaming)
                line["value"] = item.streaming;
            else if (item.kind == Kind::Value && pin && pin->type == qv::PinType::Int)
                line["value"] = item.asInt();
            else if (item.kind == Kind::Value && pin && pin->type == qv::PinType::Float)
                line["value"] = item.asFloat();
            else if (item.kind == Kind::Value && pin && pin->type == qv::PinType::Bool)
                line["value"] = item.asBool();
            else if (item.kind == Kind::Value)
                line["value"] = value;
            if (event == "midi") // the message itself, beside its reading
                line["bytes"] = withoutPadding(item.data);
            std::fprintf(out_, "%s\n", line.dump().c_str());
        }
        else
        {
            // The columns are padded to 10, 12 and 14 characters. The value follows the event
            // after a single space only when describeValue returned text.
            std::fprintf(out_, "%-10lld %-12.6f %-14s %s%s%s\n", static_cast<long long>(frame),
                         seconds, pinName.c_str(), event.c_str(), value.empty() ? "" : " ",
                         value.c_str());
        }
    }
}

// A module may report the same stream state twice at one frame (on its pins'
// first changes and again on the start event); the log shows it once.
bool EventLog::repeatsLastReport(const qv::SentItem& item)
{
    // A report is a repeat only when both its frame and its state match the pin's last report. For
    // example, streaming at frame 0 twice is written once, but still at frame 0 after streaming is
    // written.
    const auto report = std::make_pair(loggedFrame(item), item.streaming);
    auto [it, added] = lastStreaming_.try_emplace(item.pin, report);
    // The first report from a pin is written, and any change replaces the stored pair, so later
    // comparisons are against the newest report.
    if (added || it->second != report)
    {
        it->second = report;
        return false;
    }
    return true;
}

PatchEventLog::PatchEventLog(const qv::engine::Plan& plan, bool json, FILE* out)
    : plan_(plan), json_(json), out_(out)
{
}

void PatchEventLog::sent(size_t node, const std::vector<qv::SentItem>& items)
{
    // An empty batch creates no log and leaves lastNode_ unchanged, so it does not split a node's
    // run of lines.
    if (items.empty())
        return;
    // Each node's EventLog is kept for the whole run, so its header flag and stream reports carry
    // over between batches.
    auto it = logs_.find(node);
    if (it == logs_.end())
        it = logs_
                 .emplace(node, std::make_unique<EventLog>(plan_.nodes[node].description,
                                                           plan_.sampleRate, json_, out_))
                 .first;
    // lastNode_ starts at SIZE_MAX, so the first node always gets a "# name" line. JSON lines
    // carry no node name.
    if (!json_ && node != lastNode_)
        std::fprintf(out_, "# %s\n", plan_.nodes[node].entry.name.c_str());
    lastNode_ = node;
    it->second->write(items);
}

} // namespace qvhost
