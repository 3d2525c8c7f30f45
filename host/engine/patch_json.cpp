/*
 * Turns hand-written JSON into a Patch, checking only the JSON's shape and the kind of each value.
 * parsePatch parses the text into an ordered_json, which keeps keys in file order, so nodes and
 * settings come out in the order they were written. Reader::patch then walks the root in a fixed
 * order: timing, nodes, connect, outputs, controllers, voices. Reader holds nothing but the file
 * name. Each fault throws an Error at once, so only the first fault in a file is reported.
 * readPatchFile only loads the bytes and hands them to parsePatch.
 */
#include "patch_json.h"

#include "pin_values.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace qv::engine
{

namespace
{

using Json = nlohmann::ordered_json;

// Holds a reference to the file name, not a copy, so a Reader must not outlive that string.
// parsePatch keeps it in scope by using a temporary Reader for a single call.
struct Reader
{
    const std::string& file;

    // With an empty where, the message stands alone. Otherwise the two are joined by a colon, so
    // fail("block", "the block size ...") gives "block: the block size ...".
    [[noreturn]] void fail(const std::string& where, const std::string& message) const
    {
        throw Error(Where{file}, (where.empty() ? "" : where + ": ") + message);
    }

    // Typos in keys would otherwise be silently ignored.
    void onlyKeys(const Json& object, const std::set<std::string>& allowed,
                  const std::string& where) const
    {
        if (!object.is_object())
            fail(where, "expected an object { ... }");
        // Stops at the first unknown key. The known keys come from a std::set, so they are listed
        // sorted. A node with "modle" gives: unknown key "modle" (known: at, host, log, midi,
        // module, set, signal).
        for (const auto& [key, value] : object.items())
            if (!allowed.count(key))
            {
                std::string keys;
                for (const auto& k : allowed)
                    keys += (keys.empty() ? "" : ", ") + k;
                fail(where, "unknown key \"" + key + "\" (known: " + keys + ")");
            }
    }

    std::string text(const Json& value, const std::string& where) const
    {
        if (!value.is_string())
            fail(where, "expected a text in quotes");
        return value.get<std::string>();
    }

    double number(const Json& value, const std::string& where) const
    {
        if (!value.is_number())
            fail(where, "expected a number");
        // Integers are accepted too and converted, so 3 comes back as 3.0.
        return value.get<double>();
    }

    // A time: a number of seconds, or a text with its unit ("20ms").
    double seconds(const Json& value, const std::string& where) const
    {
        // A plain number is taken as seconds with no sign check; callers that need a range check
        // it themselves. A value that is neither a number nor text, or text that parseSeconds
        // rejects, fails.
        if (value.is_number())
            return value.get<double>();
        const auto parsed =
            value.is_string() ? parseSeconds(value.get<std::string>()) : std::nullopt;
        if (!parsed)
            fail(where, "expected seconds: a number, or a text such as \"20ms\"");
        return *parsed;
    }

    // Settings may be written as text, numbers or true/false.
    std::string settingText(const Json& value, const std::string& where) const
    {
        if (value.is_string())
            return value.get<std::string>();
        if (value.is_boolean())
            return value.get<bool>() ? "true" : "false";
        // Every setting leaves here as text, so later stages parse one form. Booleans become
        // "true" or "false", and numbers are re-serialised by dump, so 0.5 becomes "0.5" and 3
        // becomes "3".
        if (value.is_number())
            return value.dump();
        // fail never returns, so no value needs to follow it.
        fail(where, "expected a value: text, number or true/false");
    }

    // "node.pin" or a list of them.
    std::vector<PinAt> pins(const Json& value, const std::string& where) const
    {
        // A single text is wrapped into a one-entry list, so callers always receive a vector.
        if (value.is_string())
            return {pinAt(value.get<std::string>())};
        if (!value.is_array())
            fail(where, "expected a text or a list of texts");
        std::vector<PinAt> out;
        // Each list entry must be text, and every entry reports the same where.
        for (const auto& item : value)
            out.push_back(pinAt(text(item, where)));
        return out;
    }

    // "midi": "file.mid" or [[seconds, "90,3C,64"], ...]
    void midiSource(PatchNode& node, const Json& value, const std::string& where) const
    {
        // Both forms, a file name and a message list, mark the node as MIDI.
        node.isMidi = true;
        if (value.is_string())
        {
            node.midiFile = value.get<std::string>();
            return;
        }
        if (!value.is_array())
            fail(where, "midi takes a MIDI file name or a list of [seconds, \"90,3C,64\"]");
        for (const auto& message : value)
        {
            if (!message.is_array() || message.size() != 2)
                fail(where, "each MIDI message is [seconds, \"90,3C,64\"]");
            // Times are kept in the order written and are not sorted here.
            const double at = number(message[0], where);
            if (at < 0)
                fail(where, "a MIDI message's time must not be negative");
            const std::string typed = text(message[1], where);
            // A fault from parsing or checking the bytes is rethrown with this node's where, so
            // the message names the node.
            try
            {
                auto bytes = parseHexBytes(typed);
                checkMidiMessage(bytes); // a whole message, as a keyboard would send it
                node.messages.push_back({at, std::move(bytes)});
            }
            catch (const Error& e)
            {
                fail(where, e.what());
            }
        }
    }

    // "at": [[seconds, "pin", value], ...]: control inputs set later.
    void timedSettings(PatchNode& node, const Json& value, const std::string& where) const
    {
        if (!value.is_array())
            fail(where, "at takes a list of [seconds, \"pin\", value]");
        for (const auto& item : value)
        {
            // item[1] is checked as text here, so the get below cannot throw a JSON type error.
            if (!item.is_array() || item.size() != 3 || !item[1].is_string())
                fail(where, "each entry of at is [seconds, \"pin\", value]");
            const double seconds = number(item[0], where);
            // Written as a negated comparison so that anything not at or above zero is rejected.
            // [0.5, "cutoff", 800] is stored as time 0.5, pin "cutoff" and text "800".
            if (!(seconds >= 0))
                fail(where, "a time in at must not be negative");
            const std::string pin = item[1].get<std::string>();
            node.timedSettings.push_back(
                {seconds, pin, settingText(item[2], where + ", pin \"" + pin + "\"")});
        }
    }

    // Only the keys and the kind of each value are checked. A node that gives several of module,
    // host, signal and midi, or none of them, still passes here; makePlan rejects it.
    PatchNode node(const std::string& name, const Json& value) const
    {
        const std::string where = "node \"" + name + "\"";
        onlyKeys(value, {"module", "host", "signal", "midi", "set", "at", "log"}, where);
        PatchNode entry;
        entry.name = name;
        if (value.contains("module"))
            entry.module = text(value["module"], where);
        if (value.contains("host"))
            entry.host = text(value["host"], where);
        if (value.contains("signal"))
            entry.signal = text(value["signal"], where);
        if (value.contains("midi"))
            midiSource(entry, value["midi"], where);
        if (value.contains("set"))
        {
            if (!value["set"].is_object())
                fail(where, "set takes an object { \"pin\": value, ... }");
            for (const auto& [pin, setting] : value["set"].items())
                entry.settings.push_back(
                    {pin, settingText(setting, where + ", pin \"" + pin + "\"")});
        }
        if (value.contains("at"))
            timedSettings(entry, value["at"], where);
        if (value.contains("log"))
        {
            if (!value["log"].is_boolean())
                fail(where, "log takes true or false");
            entry.log = value["log"].get<bool>();
        }
        return entry;
    }

    PatchConnection connection(const Json& value) const
    {
        // The message has no entry index, so it includes the dumped value to show which connection
        // is meant.
        if (!value.is_array() || value.size() != 2 || !value[0].is_string() ||
            !value[1].is_string())
            fail("connect",
                 "each connection is [\"node.output\", \"node.input\"]; got " + value.dump());
        return {pinAt(value[0].get<std::string>()), pinAt(value[1].get<std::string>())};
    }

    // No key is required, so an output with neither channels nor MIDI passes here.
    PatchOutput sink(const Json& value) const
    {
        onlyKeys(value, {"file", "channels", "midi"}, "outputs");
        PatchOutput entry;
        if (value.contains("file"))
            entry.file = text(value["file"], "outputs");
        if (value.contains("channels"))
            entry.channels = pins(value["channels"], "outputs");
        if (value.contains("midi"))
            entry.midi = pins(value["midi"], "outputs");
        return entry;
    }

    // Which messages: exactly one of "cc": number, "bend": true, "pressure": true.
    void controlKind(PatchController& c, const Json& value, const std::string& where) const
    {
        // Each contains() is a bool and counts as 0 or 1. {"cc": 7, "bend": true} sums to 2 and
        // fails, and so does an entry with none of the three.
        const int kinds =
            value.contains("cc") + value.contains("bend") + value.contains("pressure");
        if (kinds != 1)
            fail(where, "give exactly one of \"cc\": 0 .. 127, \"bend\": true or "
                        "\"pressure\": true");
        // Any value other than JSON true fails, including "bend": false.
        for (const char* flag : {"bend", "pressure"})
            if (value.contains(flag) && value[flag] != true)
                fail(where, std::string(flag) + " takes true");
        c.kind = value.contains("bend")       ? ControlKind::Bend
                 : value.contains("pressure") ? ControlKind::Pressure
                                              : ControlKind::Change;
        if (c.kind == ControlKind::Change)
            c.number = wholeIn(value["cc"], 0, 127, where + ", cc");
        // The text uses channels 1 to 16, which are stored as 0 to 15, so "channel": 10 becomes 9.
        // Without the key, the controller's default channel stays.
        if (value.contains("channel"))
            c.channel = wholeIn(value["channel"], 1, 16, where + ", channel") - 1;
    }

    int32_t wholeIn(const Json& value, int32_t low, int32_t high, const std::string& where) const
    {
        const double n = number(value, where);
        // The floor test rejects fractions. With the range 0 to 127, 64.5 fails, 128 fails and 127
        // is returned as 127.
        if (n != std::floor(n) || n < low || n > high)
            fail(where,
                 "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
        return static_cast<int32_t>(n);
    }

    PatchController controller(const Json& value) const
    {
        const std::string where = "controllers";
        onlyKeys(
            value,
            {"from", "cc", "bend", "pressure", "channel", "to", "min", "max", "curve", "smoothing"},
            where);
        // The required keys are checked before any value is read, so a missing key is reported
        // ahead of a wrongly typed one.
        for (const char* needed : {"from", "to", "min", "max"})
            if (!value.contains(needed))
                fail(where, std::string("a controller needs \"") + needed + "\"");
        PatchController c;
        c.from = text(value["from"], where + ", from");
        controlKind(c, value, where);
        c.to = pinAt(text(value["to"], where + ", to"));
        c.min = settingText(value["min"], where + ", min");
        c.max = settingText(value["max"], where + ", max");
        // Without a curve key the curve is linear. Only the exact texts "linear" and "exp" are
        // accepted.
        const std::string curve =
            value.contains("curve") ? text(value["curve"], where + ", curve") : "linear";
        if (curve != "linear" && curve != "exp")
            fail(where, "curve is \"linear\" or \"exp\"; got \"" + curve + "\"");
        c.exponential = curve == "exp";
        // Negative smoothing is not rejected here; seconds() does no sign check.
        if (value.contains("smoothing"))
            c.smoothing = seconds(value["smoothing"], where + ", smoothing");
        return c;
    }

    bool flag(const Json& object, const char* key, const std::string& where) const
    {
        // A missing key means false.
        if (!object.contains(key))
            return false;
        if (!object[key].is_boolean())
            fail(where + ", " + key, "takes true or false");
        return object[key].get<bool>();
    }

    StealMode steal(const Json& value, const std::string& where) const
    {
        const std::string name = text(value, where);
        const std::pair<const char*, StealMode> modes[] = {{"oldest", StealMode::Oldest},
                                                           {"lowest", StealMode::Lowest},
                                                           {"highest", StealMode::Highest},
                                                           {"quietest", StealMode::Quietest}};
        // Names must match exactly, including case.
        for (const auto& [known, mode] : modes)
            if (name == known)
                return mode;
        fail(where,
             "steal is \"oldest\", \"lowest\", \"highest\" or \"quietest\"; got \"" + name + "\"");
    }

    // "voices": { "count": 6, "nodes": [...], "from": "keys", ... }
    PatchVoices voices(const Json& value) const
    {
        const std::string where = "voices";
        onlyKeys(value, {"count", "nodes", "from", "steal", "mono", "legato"}, where);
        for (const char* needed : {"nodes", "from"})
            if (!value.contains(needed))
                fail(where, std::string("a voice section needs \"") + needed + "\"");
        PatchVoices v;
        // Without count, PatchVoices keeps its own default. A count must be whole and lie from 1
        // to kMaxVoices.
        if (value.contains("count"))
            v.count = wholeIn(value["count"], 1, kMaxVoices, where + ", count");
        if (!value["nodes"].is_array())
            fail(where + ", nodes", "expected a list of node names");
        for (const auto& name : value["nodes"])
            v.nodes.push_back(text(name, where + ", nodes"));
        v.from = text(value["from"], where + ", from");
        if (value.contains("steal"))
            v.steal = steal(value["steal"], where + ", steal");
        v.mono = flag(value, "mono", where);
        v.legato = flag(value, "legato", where);
        return v;
    }

    void timing(Patch& patch, const Json& root) const
    {
        // namesRate records whether the file gave a rate. When it did not, sampleRate keeps the
        // default from Patch.
        patch.namesRate = root.contains("rate");
        if (patch.namesRate)
            patch.sampleRate = number(root["rate"], "rate");
        if (root.contains("block"))
        {
            const double block = number(root["block"], "block");
            // Compares the number with its int32 cast: 256 passes, while 256.5 casts to 256, which
            // differs, and so fails. Range limits on block, seconds and tail are left to makePlan.
            if (block != static_cast<int32_t>(block))
                fail("block", "the block size is a whole number of samples");
            patch.blockSize = static_cast<int32_t>(block);
        }
        if (root.contains("seconds"))
            patch.seconds = number(root["seconds"], "seconds");
        if (root.contains("tail"))
            patch.tail = number(root["tail"], "tail");
        if (root.contains("start"))
        {
            if (!root["start"].is_boolean())
                fail("start", "takes true or false");
            patch.start = root["start"].get<bool>();
        }
    }

    Patch patch(const Json& root) const
    {
        // An empty where makes faults at the root carry no prefix. A root that is not an object
        // fails here as well.
        onlyKeys(root,
                 {"rate", "block", "seconds", "tail", "start", "nodes", "connect", "outputs",
                  "controllers", "voices"},
                 "");
        Patch patch;
        patch.file = file;
        // Timing is read before the nodes, so a bad rate is reported ahead of a bad node.
        timing(patch, root);
        // The nodes key must be present, must be an object and must not be empty. An array or {}
        // both fail with the same message.
        if (!root.contains("nodes") || !root["nodes"].is_object() || root["nodes"].empty())
            fail("nodes", "a patch needs \"nodes\": { \"name\": { ... }, ... }");
        // Duplicate names are not caught here; ordered_json keeps the file's order of the entries.
        for (const auto& [name, value] : root["nodes"].items())
            patch.nodes.push_back(node(name, value));
        if (root.contains("connect"))
        {
            if (!root["connect"].is_array())
                fail("connect", "expected a list of [\"node.output\", \"node.input\"]");
            for (const auto& value : root["connect"])
                patch.connections.push_back(connection(value));
        }
        if (root.contains("outputs"))
        {
            if (!root["outputs"].is_array())
                fail("outputs", "expected a list of { \"file\": ..., \"channels\": [...] }");
            for (const auto& value : root["outputs"])
                patch.sinks.push_back(sink(value));
        }
        if (root.contains("controllers"))
        {
            if (!root["controllers"].is_array())
                fail("controllers", "expected a list of { \"from\": ..., \"cc\": ..., ... }");
            for (const auto& value : root["controllers"])
                patch.controllers.push_back(controller(value));
        }
        if (root.contains("voices"))
            patch.voices = voices(root["voices"]);
        return patch;
    }
};

} // namespace

// Syntax faults are reported with the file name before any patch check runs.
Patch parsePatch(const std::string& text, const std::string& fileName)
{
    Json root;
    try
    {
        root = Json::parse(text);
    }
    catch (const Json::exception& e) // bad syntax, or a number beyond a double
    {
        throw Error(Where{fileName}, std::string("not valid JSON: ") + e.what());
    }
    // The temporary Reader refers to fileName, which lives until the call returns.
    return Reader{fileName}.patch(root);
}

Patch readPatchFile(const std::string& path)
{
    // Binary mode passes the bytes to the parser without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(Where{path}, "cannot read the patch file");
    std::ostringstream text;
    // The whole file is copied into one string in a single read.
    text << in.rdbuf();
    return parsePatch(text.str(), path);
}

} // namespace qv::engine
