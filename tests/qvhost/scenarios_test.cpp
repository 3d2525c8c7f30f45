// The examples people copy, run as they run them and listened to: every
// command and patch the README, docs/PATCHES.md and the module manual's "Try
// it" lines show, with what their text says they do measured in what they
// write: a note at its pitch and time, a filter's cutoff where the command
// puts it, an echo at its delay, a knob that moves the spectrum, an envelope
// that attacks again. Each command is taken as the document prints it (the
// test fails when the document no longer does), lengths shortened where the
// claim does not need the whole of it.
#include "midi_files.h"
#include "qvhost_fixture.h"
#include "sound_files.h"
#include "spectrum.h"
#include "tone_level.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scenarios
{

namespace fs = std::filesystem;
using qvtest::Outcome;
using qvtest::Sound;
using Message = qv::TimedMessage<double>;

const fs::path kSource = QV_SOURCE_DIR;
const fs::path kReadme = kSource / "README.md";
const fs::path kPatches = kSource / "docs" / "PATCHES.md";
const fs::path kManual = kSource / "docs" / "modules";
const fs::path kExamples = kSource / "examples";
constexpr double kRate = 48000;
constexpr auto npos = std::string::npos;

// ---------------------------------------------------------------------------
// The documents

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    return {std::istreambuf_iterator<char>(in), {}};
}

// A document's text with shell lines joined where they go on ("\" at a
// line's end) and each run of blanks made one space, so that a command reads
// as one line however the document wraps it.
std::string flattened(const std::string& text)
{
    const std::string joined = std::regex_replace(text, std::regex(R"(\\\n)"), " ");
    return std::regex_replace(joined, std::regex("[ \t]+"), " ");
}

// The first JSON block after a heading of a document.
std::string jsonAfter(const fs::path& doc, const std::string& heading)
{
    const std::string text = readText(doc);
    const auto at = text.find("\n" + heading + "\n");
    const auto open = at == npos ? npos : text.find("```json\n", at);
    if (open == npos)
    {
        ADD_FAILURE() << doc << " has no JSON block under \"" << heading << "\"";
        return {};
    }
    const auto from = open + 8;
    return text.substr(from, text.find("```", from) - from);
}

// The command a module's page gives to try it: the code block under "Try it".
std::string tryLine(const fs::path& page)
{
    const std::string text = readText(page);
    const std::string heading = "## Try it\n\n```\n";
    const auto at = text.find(heading);
    if (at == npos)
    {
        ADD_FAILURE() << page << " has no \"Try it\"";
        return {};
    }
    const auto from = at + heading.size();
    return text.substr(from, text.find('\n', from) - from);
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    ASSERT_NE(at, npos) << "no \"" << from << "\" in " << text;
    text.replace(at, from.size(), to);
}

// ---------------------------------------------------------------------------
// Listening

std::vector<float> channel(const Sound& sound, int c)
{
    std::vector<float> x(sound.frames());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = sound.at(i, c);
    return x;
}

size_t frameAt(double seconds, double rate = kRate)
{
    return static_cast<size_t>(std::llround(seconds * rate));
}

// The stretch from one time to another; an empty one (and a failure) where
// the sound ends before it.
std::vector<float> stretch(const std::vector<float>& x, double from, double to, double rate = kRate)
{
    const size_t first = frameAt(from, rate), last = frameAt(to, rate);
    if (last > x.size() || first >= last)
    {
        ADD_FAILURE() << "the sound holds " << x.size() << " frames, not " << from << " s to " << to
                      << " s";
        return {};
    }
    return {x.begin() + static_cast<ptrdiff_t>(first), x.begin() + static_cast<ptrdiff_t>(last)};
}

double rms(const std::vector<float>& x, double from, double to, double rate = kRate)
{
    const auto piece = stretch(x, from, to, rate);
    double sum = 0;
    for (float v : piece)
        sum += double(v) * v;
    return piece.empty() ? 0 : std::sqrt(sum / double(piece.size()));
}

// The amplitude of a sine at hz in the stretch (0 for a stretch not there).
double level(const std::vector<float>& x, double from, double to, double hz, double rate = kRate)
{
    const auto piece = stretch(x, from, to, rate);
    return piece.empty() ? 0 : qvtest::toneLevel(piece, 0, piece.size(), hz, rate);
}

// The stretch's spectrum as qvhost's own plot --spectrum measures it.
qvhost::Curve spectrum(const std::vector<float>& x, double from, double to, double rate = kRate)
{
    auto piece = stretch(x, from, to, rate);
    if (piece.empty())
        piece.assign(64, 0.0f);
    return qvhost::soundSpectrum("", piece, rate);
}

double power(double db)
{
    return std::pow(10.0, db / 10);
}

// The share of a stretch's power from lo to hi hertz.
double shareBetween(const std::vector<float>& x, double from, double to, double lo, double hi)
{
    double inside = 0, all = 0;
    for (const auto& [hz, db] : spectrum(x, from, to).points)
    {
        inside += hz >= lo && hz < hi ? power(db) : 0;
        all += power(db);
    }
    return inside / all;
}

// How much louder, in dB, out is than in around hz: the mean over the
// spectra's points within halfBand of it. For a filter fed a known signal
// this is its gain there.
double gainDb(const qvhost::Curve& out, const qvhost::Curve& in, double hz, double halfBand)
{
    double sum = 0;
    int count = 0;
    for (size_t i = 0; i < std::min(out.points.size(), in.points.size()); ++i)
        if (std::fabs(out.points[i].first - hz) <= halfBand)
        {
            sum += out.points[i].second - in.points[i].second;
            ++count;
        }
    EXPECT_GT(count, 0) << "no point near " << hz << " Hz";
    return count ? sum / count : 0;
}

// The value of the point nearest to hz.
double dbNear(const qvhost::Curve& curve, double hz)
{
    double best = 1e300, db = -1e300;
    for (const auto& [f, value] : curve.points)
        if (std::fabs(f - hz) < best)
            best = std::fabs(f - hz), db = value;
    return db;
}

double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// ---------------------------------------------------------------------------
// Running qvhost

// The working folder for as long as it lives: qvhost run as a user runs it
// from a folder of their own, with relative names taken from there.
class InFolder
{
public:
    explicit InFolder(const fs::path& folder) : before_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

using Edits = std::vector<std::pair<std::string, std::string>>;

class Scenario : public qvtest::QvhostRun
{
protected:
    Outcome runHere(const std::string& args) const
    {
        InFolder here(dir);
        return run(args);
    }

    // Runs "qvhost ..." as the document shows it (failing unless it does),
    // from the test's folder, after the edits (each replacing the first
    // occurrence of a text) and with extra arguments at the end. Files of
    // the repository ("examples/...") are named from its root.
    Outcome runAsDocumented(const fs::path& doc, const std::string& command,
                            const Edits& edits = {}, const std::string& extra = "") const
    {
        EXPECT_NE(flattened(readText(doc)).find(command), npos)
            << doc << " no longer shows: " << command;
        std::string args = command.substr(command.find(' ') + 1);
        for (const auto& [from, to] : edits)
            replaceOnce(args, from, to);
        for (auto at = args.find(" examples/"); at != npos; at = args.find(" examples/", at + 1))
            args.replace(at + 1, 9, (kExamples / "").string());
        for (auto at = args.find("=examples/"); at != npos; at = args.find("=examples/", at + 1))
            args.replace(at + 1, 9, (kExamples / "").string());
        const Outcome r = runHere(args + extra);
        EXPECT_EQ(r.status, 0) << args << extra << "\n" << r.err;
        return r;
    }

    // A patch written into the test's folder (and found there by run).
    void writePatch(const std::string& name, const std::string& json) const
    {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << json;
    }

    Sound sound(const std::string& name) const { return qvtest::readSound(path(name)); }
    std::vector<float> mono(const std::string& name) const { return channel(sound(name), 0); }
};

// ---------------------------------------------------------------------------
// Plots

// qvhost draws a plot by handing gnuplot every point as text. A stand-in
// named gnuplot, first on PATH while it lives, keeps that script and leaves a
// placeholder picture, so that a test reads the curves a plot draws.
struct Trace
{
    std::string name;
    std::vector<std::pair<double, double>> points;
};

class PlotCapture
{
public:
    explicit PlotCapture(const fs::path& folder)
        : bin_(folder / "stand-in"), script_(bin_ / "script.gp"),
          path_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        fs::create_directories(bin_);
        std::ofstream(bin_ / "gnuplot")
            << "#!/bin/sh\ncat > '" << script_.string() << "'\n"
            << "out=$(sed -n 's/^set output \"\\(.*\\)\"$/\\1/p' '" << script_.string()
            << "' | head -n 1)\nprintf picture > \"$out\"\n";
        fs::permissions(bin_ / "gnuplot", fs::perms::owner_all);
        setenv("PATH", (bin_.string() + ":" + path_).c_str(), 1);
    }
    ~PlotCapture() { setenv("PATH", path_.c_str(), 1); }
    PlotCapture(const PlotCapture&) = delete;
    PlotCapture& operator=(const PlotCapture&) = delete;

    // Each curve drawn, named by its key title or its panel's title.
    std::vector<Trace> traces() const
    {
        std::ifstream in(script_);
        std::vector<Trace> out;
        std::vector<std::string> names;
        std::string panel;
        size_t next = 0;
        bool open = false;
        static const std::regex titled(R"(title "((?:[^"\\]|\\.)*)\")");
        for (std::string line; std::getline(in, line);)
        {
            if (line.rfind("set title \"", 0) == 0)
                panel = line.substr(11, line.size() - 12);
            else if (line.rfind("plot ", 0) == 0)
            {
                names.clear();
                for (std::sregex_iterator it(line.begin(), line.end(), titled), end; it != end;
                     ++it)
                    names.push_back((*it)[1]);
                if (names.empty())
                    names.push_back(panel);
                out.push_back({names[0], {}});
                next = 1, open = true;
            }
            else if (line == "e")
            {
                open = next < names.size();
                if (open)
                    out.push_back({names[next++], {}});
            }
            else if (open && !line.empty() && (std::isdigit(line[0]) || line[0] == '-'))
            {
                std::istringstream fields(line);
                double x = 0, y = 0;
                fields >> x >> y;
                out.back().points.emplace_back(x, y);
            }
        }
        return out;
    }

private:
    fs::path bin_, script_;
    std::string path_;
};

const Trace* traceNamed(const std::vector<Trace>& traces, const std::string& name)
{
    for (const auto& t : traces)
        if (t.name == name)
            return &t;
    ADD_FAILURE() << "no curve \"" << name << "\" drawn";
    return nullptr;
}

// ---------------------------------------------------------------------------
// What the examples play

// examples/melody.mid as examples/make_melody.py writes it: eighth notes at
// 120 bpm (0.25 s) at velocity 100, each let go 20 of its 240 ticks early,
// a rest in tenth place, then C3 at velocity 90 for two beats across the
// change to 90 bpm at 4 s.
struct Note
{
    double on, off;
    int key, velocity;
};

std::vector<Note> melody()
{
    const int keys[] = {60, 62, 64, 67, 69, 67, 64, 62, 60, 0, 64, 67, 72};
    std::vector<Note> notes;
    for (int i = 0; i < 13; ++i)
        if (keys[i])
            notes.push_back({i * 0.25, i * 0.25 + 220.0 / 960, keys[i], 100});
    notes.push_back({3.25, 4.0 + 240.0 / 480 * 60 / 90, 48, 90});
    return notes;
}

// A pitch as QVMIDITOCV gives it: 1 V per octave, note 69 at 5 V, as a
// sample value (10 V is 1.0).
double pitchOf(int key)
{
    return (5.0 + (key - 69) / 12.0) / 10;
}

// The frames where a gate (1.0 while a note is held) differs from what the
// notes say, counted, and the first of them.
std::pair<size_t, size_t> gateFaults(const Sound& cv, const std::vector<Note>& notes)
{
    size_t faults = 0, first = npos;
    for (size_t n = 0; n < cv.frames(); ++n)
    {
        bool held = false;
        for (const auto& note : notes)
            held = held || (n >= frameAt(note.on) && n < frameAt(note.off));
        if (cv.at(n, 0) != (held ? 1.0f : 0.0f) && faults++ == 0)
            first = n;
    }
    return {faults, first};
}

// examples/patches/live_synth_cc.json played offline as scripts/demo.sh plays
// it: a copy whose keys read a MIDI file instead of a JACK port.
class KnobScenario : public Scenario
{
protected:
    std::vector<float> play(const std::vector<Message>& messages, double seconds) const
    {
        qvhost::writeMidiFile(path("knob.mid"), messages);
        std::string patch = readText(kExamples / "patches" / "live_synth_cc.json");
        replaceOnce(patch, R"("midi": "jack")", R"("midi": "knob.mid")");
        writePatch("synth_cc.json", patch);
        const Outcome r =
            runHere("run -q synth_cc.json -o knob.wav --seconds " + std::to_string(seconds));
        EXPECT_EQ(r.status, 0) << r.err;
        return mono("knob.wav");
    }
};

Message cc(double seconds, uint8_t number, uint8_t value)
{
    return {seconds, {0xB0, number, value}};
}

// A key pressed at velocity 100, or let go.
Message key(double seconds, bool down, uint8_t note)
{
    const uint8_t status = down ? 0x90 : 0x80, velocity = down ? 100 : 0;
    return {seconds, {status, note, velocity}};
}

// "passband gain +15.8 dB (its peak, at 2540 Hz)", as a cabinet's page says.
std::pair<double, double> statedPeak(const std::string& id)
{
    std::string page = id;
    std::replace(page.begin(), page.end(), ' ', '_');
    const std::string text = readText(kManual / (page + ".md"));
    static const std::regex said(R"(passband gain \+([0-9.]+) dB \(its peak, at ([0-9]+) Hz\))");
    std::smatch m;
    if (!std::regex_search(text, m, said))
    {
        ADD_FAILURE() << page << ".md gives no passband gain";
        return {0, 0};
    }
    return {std::stod(m[1]), std::stod(m[2])};
}

// ===========================================================================
// README.md

// The biquad's low-pass at its default Q of 0.707 is a Butterworth one:
// |H(f)|^2 = 1 / (1 + (f / fc)^4), 3 dB down at the cutoff and 12 dB an
// octave above it. Measured as the filtered noise against the same noise
// alone (the generator repeats exactly; the smaller of it and 1.0 is itself).
TEST_F(Scenario, ALowPassCutsWhereItsCommandSays)
{
    const struct
    {
        fs::path doc;
        std::string command, noise, file;
        double cutoff;
    } cases[] = {
        {kReadme,
         "qvhost render QVFILTERBIQUAD --in Input=noise --in Frequency=const:1kHz --set "
         "FilterType=LowPass --seconds 2 -o lp.wav",
         "noise", "lp.wav", 1000},
        {kManual / "QVFILTERBIQUAD.md",
         "qvhost render QVFILTERBIQUAD --in Input=noise:0.3 --in Frequency=const:500Hz --seconds "
         "2 -o filtered.wav",
         "noise:0.3", "filtered.wav", 500},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        runAsDocumented(c.doc, c.command, {{"--seconds 2", "--seconds 1"}}, " -q");
        ASSERT_EQ(runHere("render QVMINVAL -q --in A=" + c.noise +
                          " --in B=const:1 --seconds 1 -o in.wav")
                      .status,
                  0);
        const auto out = spectrum(mono(c.file), 0, 1), in = spectrum(mono("in.wav"), 0, 1);
        for (double ratio : {0.25, 0.5, 1.0, 2.0, 4.0})
            EXPECT_NEAR(gainDb(out, in, ratio * c.cutoff, 30),
                        -10 * std::log10(1 + std::pow(ratio, 4)), 0.5)
                << ratio * c.cutoff << " Hz";
    }
}

// The melody as gate, pitch and velocity: the gate high on exactly the
// frames each note is held (across the tempo change too), each note's pitch
// and velocity while it is.
TEST_F(Scenario, TheMelodyBecomesGatePitchAndVelocity)
{
    runAsDocumented(kReadme, "qvhost render QVMIDITOCV --midi MidiIn=examples/melody.mid -o cv.wav",
                    {}, " -q");
    const Sound cv = sound("cv.wav");
    ASSERT_EQ(cv.channels, 3);
    const auto notes = melody();
    ASSERT_GE(cv.frames(), frameAt(notes.back().off));
    const auto [faults, first] = gateFaults(cv, notes);
    EXPECT_EQ(faults, 0u) << "the gate is wrong on " << faults << " frames, the first " << first;
    for (const auto& note : notes)
        for (size_t n = frameAt(note.on); n < frameAt(note.off); n += 47)
        {
            ASSERT_NEAR(cv.at(n, 1), pitchOf(note.key), 1e-6) << "note " << note.key << ", " << n;
            ASSERT_NEAR(cv.at(n, 2), note.velocity / 127.0, 1e-6)
                << "note " << note.key << ", " << n;
        }
}

// Envelope stages as the envelopes' pages define them: each moves at full
// scale (10 V) per its time, so a partial move takes that share of it; from
// 0 to the peak, down to the sustain, held, and down to 0 once the gate
// closes.
struct Stages
{
    double peak, attack, sustain, decay, release; // volts and seconds
};

// The envelope at time t of a 1 Hz sine gate (open while above 0 V: the
// first half of each second). Every stage here ends well within its half.
double envelopeAt(const Stages& s, double t)
{
    const double into = std::fmod(t, 1.0);
    const double risen = s.peak / 10 * s.attack;
    const double fallen = risen + (s.peak - s.sustain) / 10 * s.decay;
    if (into < risen)
        return 10 * into / s.attack;
    if (into < fallen)
        return s.peak - 10 * (into - risen) / s.decay;
    if (into < 0.5)
        return s.sustain;
    return std::max(0.0, s.sustain - 10 * (into - 0.5) / s.release);
}

// The plots draw the envelope a sine gate opens, stage by stage, and the gate.
TEST_F(Scenario, EnvelopePlotsDrawTheStagesTheirPagesDefine)
{
    const struct
    {
        fs::path doc;
        std::string command;
        Stages stages;
    } cases[] = {
        // The ADSR's defaults: 3 V attack (15.85 ms), 100 ms decay, half
        // sustain, 5.5 V release (158.5 ms).
        {kReadme,
         "qvhost plot QVENVADSR --in Gate=sine:1 --show Gate --seconds 3 -o adsr.png",
         {10, 0.0158489, 5, 0.1, 0.158489}},
        {kManual / "QVENVADSR.md",
         "qvhost plot QVENVADSR --in Gate=sine:1 --in Attack=const:20ms --in Release=const:500ms "
         "--show Gate --seconds 3 -o adsr.png",
         {10, 0.02, 5, 0.1, 0.5}},
        // The breakpoint envelope's: to 10 V, to 5 V, to 0 V, 100 ms each.
        {kManual / "QVENV4.md",
         "qvhost plot QVENV4 --in Gate=sine:1 --show Gate --seconds 3 -o env4.png",
         {10, 0.1, 5, 0.1, 0.1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        PlotCapture capture(dir);
        runAsDocumented(c.doc, c.command, {}, " -q");
        const auto traces = capture.traces();
        ASSERT_EQ(traces.size(), 2u);
        const Trace* output = traceNamed(traces, "Output");
        const Trace* gate = traceNamed(traces, "Gate (input)");
        ASSERT_TRUE(output && gate && !output->points.empty());
        EXPECT_NEAR(output->points.back().first, 3.0, 0.01);
        size_t wrong = 0;
        double firstWrong = -1;
        for (const auto& [t, volts] : output->points)
            if (std::fabs(volts - envelopeAt(c.stages, t)) > 0.5 && wrong++ == 0)
                firstWrong = t;
        EXPECT_EQ(wrong, 0u) << "off the stages from " << firstWrong << " s";
        for (const auto& [t, volts] : gate->points)
            ASSERT_NEAR(volts, 10 * std::sin(2 * std::numbers::pi * t), 1e-3) << t << " s";
    }
}

// MIDI to CV drawn: C4 held from 0.1 s to 0.5 s at velocity 100 is a 10 V
// gate, a pitch of 5 + (60 - 69) / 12 = 4.25 V and a velocity of
// 100 x 10 V / 127 while it is held, and no gate before or after.
TEST_F(Scenario, TheMidiToCvPlotDrawsTheNoteHeld)
{
    PlotCapture capture(dir);
    runAsDocumented(kManual / "QVMIDITOCV.md",
                    "qvhost plot QVMIDITOCV --send 0.1:MidiIn=90,3C,64 --send "
                    "0.5:MidiIn=80,3C,00 --seconds 1 -o notes.png",
                    {}, " -q");
    const auto traces = capture.traces();
    const Trace* gate = traceNamed(traces, "GateOut");
    const Trace* pitch = traceNamed(traces, "PitchOut");
    const Trace* velocity = traceNamed(traces, "VelocityOut");
    ASSERT_TRUE(gate && pitch && velocity);
    ASSERT_FALSE(gate->points.empty());
    const auto held = [](double t) { return frameAt(t) >= 4800 && frameAt(t) < 24000; };
    for (const auto& [t, volts] : gate->points)
        ASSERT_EQ(volts, held(t) ? 10.0 : 0.0) << t << " s";
    for (const Trace* trace : {pitch, velocity})
    {
        const double expected = trace == pitch ? 4.25 : 1000.0 / 127;
        size_t checked = 0;
        for (const auto& [t, volts] : trace->points)
            if (held(t))
            {
                ++checked;
                ASSERT_NEAR(volts, expected, 1e-5) << trace->name << " at " << t << " s";
            }
        EXPECT_GT(checked, 100u) << trace->name;
    }
}

// Cabinets' magnitude responses, alone and compared: each curve peaks at the
// gain and frequency its cabinet's page gives.
TEST_F(Scenario, ResponsePlotsPeakWhereEachCabinetsPageSays)
{
    const std::pair<std::string, size_t> cases[] = {
        {"qvhost plot \"SE QVCMV48\" --response -o cmv.png", 1},
        {"qvhost plot \"SE QVCFB48\" --response --compare \"SE QVCFV48\" \"SE QVCM148\" \"SE "
         "QVCMC48\" \"SE QVCMJ48\" \"SE QVCMV48\" -o docs/cabinets-48k.png",
         6}};
    fs::create_directories(dir / "docs"); // where the README draws the comparison
    for (const auto& [command, curves] : cases)
    {
        SCOPED_TRACE(command);
        PlotCapture capture(dir);
        runAsDocumented(kReadme, command);
        const auto traces = capture.traces();
        ASSERT_EQ(traces.size(), curves);
        for (const auto& trace : traces)
        {
            SCOPED_TRACE(trace.name);
            ASSERT_FALSE(trace.points.empty());
            const auto top =
                *std::max_element(trace.points.begin(), trace.points.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
            const auto [gain, hz] = statedPeak(trace.name);
            EXPECT_NEAR(top.second, gain, 0.1);
            EXPECT_NEAR(top.first, hz, 20);
        }
    }
}

// A stereo file through the low-pass (one filter per channel), then its left
// channel drawn: the one curve drawn is that channel, sample for sample.
TEST_F(Scenario, APlottedSoundFileShowsTheChannelAsked)
{
    // 50 ms, few enough frames for plot to draw each one.
    Sound stereo{0, 2, 48000, {}};
    for (size_t i = 0; i < 2400; ++i)
    {
        const double t = double(i) / kRate;
        stereo.samples.push_back(float(0.5 * std::sin(2 * std::numbers::pi * 300 * t)));
        stereo.samples.push_back(float(0.3 * std::sin(2 * std::numbers::pi * 5000 * t)));
    }
    qvtest::writeSound(path("stereo.wav"), stereo);
    runAsDocumented(kReadme,
                    "qvhost render QVFILTERBIQUAD --in Input=stereo.wav --in Frequency=const:1kHz "
                    "-o stereo_lp.wav",
                    {}, " -q");
    const Sound filtered = sound("stereo_lp.wav");
    ASSERT_EQ(filtered.channels, 2);
    PlotCapture capture(dir);
    runAsDocumented(kReadme, "qvhost plot stereo_lp.wav --show Left -o left.png");
    const auto traces = capture.traces();
    ASSERT_EQ(traces.size(), 1u);
    ASSERT_EQ(traces[0].points.size(), filtered.frames());
    for (const auto& [t, value] : traces[0].points)
        ASSERT_NEAR(value, filtered.at(frameAt(t), 0), 1e-6) << t << " s";
}

// The plucked string through the delay network, line 1 feeding itself at
// half level through a little damping; the four lines (100 ms each by
// default, fed and sent at full level) sum on the one output. Nothing comes
// out for the first 100 ms; then lines 2 to 4 give the pluck three times
// over and line 1 its damped copy. Once the pluck (1.5 s) has passed lines 2
// to 4, line 1 alone repeats every 100 ms, each repeat the one before at half
// level (a quarter of the energy) or, damped, a little less.
TEST_F(Scenario, TheDelayNetworkEchoesThePluckEveryHundredMilliseconds)
{
    runAsDocumented(kReadme,
                    "qvhost render DelayNetwork --in Audio_In=examples/pluck.wav --in \"Fbk:1>1 "
                    "+/-10=const:0.5\" --in \"1: Damping 0-10=const:0.3\" --seconds 3 -o echo.wav",
                    {{"--seconds 3", "--seconds 2"}}, " -q");
    const auto out = mono("echo.wav");
    const auto pluck = channel(qvtest::readSound((kExamples / "pluck.wav").string()), 0);
    const size_t delay = 4800, ends = pluck.size();
    ASSERT_EQ(ends, 72000u);
    ASSERT_GE(out.size(), ends + 5 * delay);
    for (size_t n = 0; n < delay; ++n)
        ASSERT_EQ(out[n], 0.0f) << "sound before the delay, at frame " << n;
    double echo = 0, dry = 0;
    for (size_t n = 0; n < delay; ++n)
    {
        const double line1 = out[delay + n] - 3.0 * pluck[n];
        echo += line1 * line1;
        dry += double(pluck[n]) * pluck[n];
    }
    EXPECT_GT(echo, 0.5 * dry);
    EXPECT_LT(echo, 1.01 * dry);
    for (size_t k = 1; k < 4; ++k)
    {
        const size_t a = ends + k * delay, b = a + delay;
        double ea = 0, eb = 0, both = 0;
        for (size_t n = 0; n < delay; ++n)
        {
            ea += double(out[a + n]) * out[a + n];
            eb += double(out[b + n]) * out[b + n];
            both += double(out[a + n]) * out[b + n];
        }
        SCOPED_TRACE("repeat " + std::to_string(k + 1));
        EXPECT_GT(eb / ea, 0.15);
        EXPECT_LE(eb / ea, 0.26);
        EXPECT_GT(both / std::sqrt(ea * eb), 0.95);
    }
}

// The delay network at its defaults: four lines, each 100 ms, fed and sent
// at full level. Its four outputs connected, each carries its own line: the
// noise 100 ms late. Left alone, output 1 carries the four summed: the saw
// four times over, 100 ms late. Nothing before.
TEST_F(Scenario, TheDelayNetworksLinesComeOutAHundredMillisecondsLate)
{
    const struct
    {
        fs::path doc;
        std::string command, length, input, file;
        int channels;
        float gain;
    } cases[] = {
        {kReadme,
         "qvhost render DelayNetwork --in Audio_In=noise:0.1 --connect 33,34,35,36 --seconds 2 -o "
         "four_lines.wav",
         "--seconds 2", "noise:0.1", "four_lines.wav", 4, 1.0f},
        {kManual / "DelayNetwork.md",
         "qvhost render DelayNetwork --in Audio_In=saw:110:0.3 --seconds 3 -o delay.wav",
         "--seconds 3", "saw:110:0.3", "delay.wav", 1, 4.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        runAsDocumented(c.doc, c.command, {{c.length, "--seconds 0.25"}}, " -q");
        ASSERT_EQ(runHere("render QVMINVAL -q --in A=" + c.input +
                          " --in B=const:1 --seconds 0.25 -o in.wav")
                      .status,
                  0);
        const Sound lines = sound(c.file);
        const auto in = mono("in.wav");
        ASSERT_EQ(lines.channels, c.channels);
        ASSERT_EQ(lines.frames(), in.size());
        for (int ch = 0; ch < c.channels; ++ch)
            for (size_t n = 0; n < lines.frames(); ++n)
                ASSERT_NEAR(lines.at(n, ch), n < 4800 ? 0.0f : c.gain * in[n - 4800], 1e-6)
                    << "output " << ch + 1 << ", frame " << n;
    }
}

// The drum patch: a 55 Hz sine kick (Pitch 2 V: 13.75 Hz x 4) on every rise
// of the 2 Hz beat and high-passed noise, a hat, on every rise of the 8 Hz
// one; silence in between. An envelope ignores a gate already high when it
// starts (both square waves start high), so the first hits come with the
// second rises: a hat at 0.125 s, a kick at 0.5 s.
TEST_F(Scenario, TheDrumPatchHitsItsKicksAndHatsOnTheBeat)
{
    // The README shows the patch file as it is.
    EXPECT_EQ(jsonAfter(kReadme, "## Patches"), readText(kExamples / "patches" / "drums.json"));
    runAsDocumented(kReadme, "qvhost run examples/patches/drums.json", {}, " -q --seconds 2");
    const auto drums = mono("drums.wav");
    const auto hat = [&](double t)
    {
        double sum = 0;
        for (const auto& [hz, db] : spectrum(drums, t, t + 0.01).points)
            sum += hz >= 2000 ? power(db) : 0;
        return sum;
    };
    const double firstHat = hat(0.125);
    EXPECT_GT(firstHat, 0);
    for (int step = 1; step < 16; ++step)
    {
        const double t = step * 0.125;
        SCOPED_TRACE(std::to_string(t) + " s");
        EXPECT_GT(hat(t), firstHat / 3);
        const double kick = level(drums, t, t + 0.04, 55);
        if (step % 4 == 0)
        {
            EXPECT_GT(kick, 0.1);
            EXPECT_GT(kick, 3 * level(drums, t, t + 0.04, 110));
        }
        else
        {
            EXPECT_LT(kick, 0.01);
        }
        EXPECT_LT(rms(drums, t + 0.06, t + 0.124), 1e-4);
    }
}

// The drum bus (examples/patches/drum_bus.json): the drums, its nodes
// repeated so that it runs alone, through a low shelf (+6 dB at 100 Hz), a
// presence peak (+4 dB at 3 kHz, Q 0.8) and the closed 4x12 cabinet. The
// same three modules one after another on the drum patch's sound give it,
// sample for sample.
TEST_F(Scenario, TheDrumBusIsTheDrumsThroughItsEqAndCabinet)
{
    for (const char* patch : {"drums.json", "drum_bus.json"})
        ASSERT_EQ(
            runHere("run -q " + (kExamples / "patches" / patch).string() + " --seconds 1").status,
            0)
            << patch;
    const std::string chain[] = {
        "render QVFILTERBIQUAD -q --in Input=drums.wav --set FilterType=LowShelf --in "
        "Frequency=const:100Hz --in Gain=const:6dB -o low.wav",
        "render QVFILTERBIQUAD -q --in Input=low.wav --set FilterType=Peaking --in "
        "Frequency=const:3kHz --in Q=const:0.8V --in Gain=const:4dB -o presence.wav",
        "render \"SE QVCFB48\" -q --in Input=presence.wav -o cabinet.wav"};
    for (const auto& step : chain)
        ASSERT_EQ(runHere(step).status, 0) << step;
    const Sound bus = sound("drum_bus.wav"), chained = sound("cabinet.wav");
    ASSERT_EQ(bus.frames(), 48000u);
    EXPECT_EQ(bus.samples, chained.samples);
}

// The mono lead (examples/patches/mono_lead.json), its first phrase: each
// key from 0.5 s on pressed 0.3 s after the one before, while that one is
// still held.
const double kPhraseChanges[] = {0.5, 0.8, 1.1, 1.4, 1.7, 2.0, 2.3};

double before(const std::vector<float>& x, double t)
{
    return rms(x, t - 0.03, t - 0.005);
}

double after(const std::vector<float>& x, double t)
{
    return rms(x, t + 0.005, t + 0.03);
}

// Legato: within a phrase a new note changes pitch without restarting the
// envelope, so no note change brings an attack (by then the envelope is at
// its sustain, 8 dB under its peak). The echo in the voice rings on through
// those notes (the first note, A4, under the second), and the next phrase
// starts it clean: the first phrase's last note, A4 again, echoes on until
// the second phrase starts at 3.5 s and is gone at once after.
TEST_F(Scenario, TheMonoLeadPlaysEachPhraseWithOneAttackAndACleanEcho)
{
    runAsDocumented(kReadme, "qvhost run examples/patches/mono_lead.json", {},
                    " -q --seconds 3.8 -o lead.wav");
    const auto lead = mono("lead.wav");
    for (double t : kPhraseChanges)
        EXPECT_LT(after(lead, t), 1.41 * before(lead, t)) << "an attack at " << t << " s";
    const double a4 = qvtest::noteHz(69);
    EXPECT_GT(level(lead, 0.55, 0.75, a4), 0.2 * level(lead, 0.25, 0.45, a4));
    const double ringing = level(lead, 3.3, 3.45, a4);
    EXPECT_GT(ringing, 0.01);
    EXPECT_LT(level(lead, 3.55, 3.75, a4), 0.01 * ringing);
}

// Without legato a change of note sends a new gate, and the envelope attacks
// again from its sustain to its peak, 8 dB up: against the legato lead the
// moment after each change is louder by most of that.
TEST_F(Scenario, TheMonoLeadWithoutLegatoAttacksEveryNote)
{
    const fs::path lead = kExamples / "patches" / "mono_lead.json";
    std::string patch = readText(lead);
    replaceOnce(patch, R"("legato": true)", R"("legato": false)");
    writePatch("detached.json", patch);
    ASSERT_EQ(runHere("run -q detached.json --seconds 2.5 -o detached.wav").status, 0);
    ASSERT_EQ(runHere("run -q " + lead.string() + " --seconds 2.5 -o legato.wav").status, 0);
    const auto detached = mono("detached.wav"), legato = mono("legato.wav");
    for (double t : kPhraseChanges)
        EXPECT_GT(after(detached, t), 1.6 * after(legato, t)) << "no attack at " << t << " s";
}

// ===========================================================================
// docs/PATCHES.md

// The small complete patch: A3 from 0 to 0.5 s, C4 from 1 to 1.5 s; a saw
// (±5 V: its fundamental is 2/pi x 0.5) through the envelope's sustain (half,
// its default) and a low-pass at 1760 Hz (7 V) that leaves the fundamentals
// be. Each note sounds at its pitch while held, the other not; between them
// there is silence.
TEST_F(Scenario, ThePatchesSmallPatchPlaysBothItsNotes)
{
    writePatch("voice.json", jsonAfter(kPatches, "## A small complete patch"));
    ASSERT_EQ(runHere("run -q voice.json --seconds 1.6").status, 0);
    const auto voice = mono("voice.wav");
    const double sustained = 2 / std::numbers::pi * 0.5 * 0.5;
    const struct
    {
        double from, to;
        int note, other;
    } notes[] = {{0.05, 0.45, 57, 60}, {1.05, 1.45, 60, 57}};
    for (const auto& n : notes)
    {
        SCOPED_TRACE("note " + std::to_string(n.note));
        EXPECT_NEAR(level(voice, n.from, n.to, qvtest::noteHz(n.note)), sustained, 0.2 * sustained);
        EXPECT_LT(level(voice, n.from, n.to, qvtest::noteHz(n.other)), 0.05 * sustained);
    }
    EXPECT_LT(rms(voice, 0.7, 0.95), 1e-4);
}

// The voice section's example: the waltz on eight voices. On the second beat
// the melody's B4 holds over the accompaniment's G major chord (G3 B3 D4,
// from 0.4555 s): four notes at once, each well above A3, which nobody plays
// then.
TEST_F(Scenario, ThePatchesVoicesExamplePlaysItsChords)
{
    writePatch("song/waltz.json", jsonAfter(kPatches, "### Voices"));
    fs::copy_file(kExamples / "waltz.mid", dir / "waltz.mid"); // its "../waltz.mid"
    ASSERT_EQ(runHere("run -q song/waltz.json --seconds 1").status, 0);
    const auto waltz = mono("waltz.wav");
    const double silent = level(waltz, 0.5, 0.68, qvtest::noteHz(57));
    for (int note : {55, 59, 62, 71})
        EXPECT_GT(level(waltz, 0.5, 0.68, qvtest::noteHz(note)), 10 * silent) << note;
}

// The synth voice plays the melody: each note's pitch sounds from the note's
// start, far louder than in the moment before it (its room rings on with
// the notes before), the first note too, from 0 s, as loud as the same C4
// again at 2 s. -o names the file written instead of the patch's own.
TEST_F(Scenario, TheSynthVoicePlaysEveryNoteOfTheMelody)
{
    runAsDocumented(kPatches, "qvhost run examples/patches/synth_voice.json -o voice.wav", {},
                    " -q --seconds 2.3");
    EXPECT_FALSE(fs::exists(dir / "synth_voice.wav"));
    const auto voice = mono("voice.wav");
    const auto notes = melody();
    const auto sounding = [&](const Note& n)
    { return level(voice, n.on + 0.05, n.on + 0.2, qvtest::noteHz(n.key)); };
    ASSERT_EQ(notes[8].key, notes[0].key);
    EXPECT_GT(sounding(notes[0]), 0.5 * sounding(notes[8])) << "the first note";
    for (size_t i = 0; i < 9; ++i)
    {
        SCOPED_TRACE("note " + std::to_string(i + 1) + " at " + std::to_string(notes[i].on) + " s");
        EXPECT_GT(sounding(notes[i]), 0.05);
        if (i > 0)
        {
            EXPECT_GT(sounding(notes[i]), 5 * level(voice, notes[i].on - 0.1, notes[i].on - 0.005,
                                                    qvtest::noteHz(notes[i].key)));
        }
    }
}

// Its filter is swept by an envelope: the cutoff, 3 V plus the envelope's
// 4 V peak (1760 Hz), falls to 3 V plus its quarter sustain (220 Hz) within
// 0.2 s, so the harmonics from the third to the sixth, passed at the start
// of each note, are cut by 10 dB and more towards its end. The amplitude
// envelope accounts for 4.4 dB at most (its sustain is 0.6 of its peak).
TEST_F(Scenario, TheSynthVoicesFilterEnvelopeSweepsEachNoteDown)
{
    runAsDocumented(kPatches, "qvhost run examples/patches/synth_voice.json -o voice.wav", {},
                    " -q --seconds 2");
    const auto voice = mono("voice.wav");
    const auto notes = melody();
    for (size_t i = 0; i < 8; ++i)
    {
        const double on = notes[i].on, hz = qvtest::noteHz(notes[i].key);
        double early = 0, late = 0;
        for (int k = 3; k <= 6; ++k)
        {
            early += std::pow(level(voice, on + 0.01, on + 0.05, k * hz), 2);
            late += std::pow(level(voice, on + 0.17, on + 0.21, k * hz), 2);
        }
        EXPECT_GT(10 * std::log10(early / late), 10)
            << "note " << i + 1 << " at " << on << " s: " << early << " then " << late;
    }
}

// The arpeggio patch: chords held two seconds each (C major, then A minor,
// then F major) played up and down over two octaves (OctaveRange 1 adds the
// octave above), a note on each rise of the 8 Hz clock, written to
// arpeggio.mid as well as played.
struct Step
{
    double at;
    int note;
};

// The notes an arpeggio runs over while a chord is held: its own and the
// octave above, low to high.
std::vector<int> arpeggioNotes(double t)
{
    const std::vector<int> chord = t < 2   ? std::vector<int>{60, 64, 67}
                                   : t < 4 ? std::vector<int>{57, 60, 64}
                                           : std::vector<int>{53, 57, 60};
    std::vector<int> notes = chord;
    for (int n : chord)
        notes.push_back(n + 12);
    std::sort(notes.begin(), notes.end());
    return notes;
}

int indexIn(const std::vector<int>& notes, int note)
{
    const auto at = std::find(notes.begin(), notes.end(), note);
    return at == notes.end() ? -1 : int(at - notes.begin());
}

// Each step of the file on the clock, a note of the chord then held (at a
// change, of either chord), and within a chord the next note up or down.
void expectUpAndDownOnTheClock(const std::vector<Step>& steps)
{
    ASSERT_EQ(steps.size(), 36u); // 4.5 s of eighths at 8 Hz
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto [at, note] = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", note " + std::to_string(note));
        EXPECT_NEAR(at, 0.125 * double(i), 0.002);
        const bool change = std::fmod(at + 0.01, 2.0) < 0.02;
        EXPECT_TRUE(indexIn(arpeggioNotes(at + 0.01), note) >= 0 ||
                    (change && indexIn(arpeggioNotes(at - 0.01), note) >= 0));
        if (i > 0 && !change && std::fmod(steps[i - 1].at + 0.01, 2.0) >= 0.02)
        {
            const auto notes = arpeggioNotes(at);
            EXPECT_EQ(std::abs(indexIn(notes, note) - indexIn(notes, steps[i - 1].note)), 1);
        }
    }
    // The whole first chord, both octaves, goes by in its two seconds.
    for (int note : arpeggioNotes(0))
        EXPECT_TRUE(std::any_of(steps.begin(), steps.begin() + 16,
                                [&](const Step& s) { return s.note == note; }))
            << note;
}

// Each note written sounds from its step at its pitch, the one before it
// gone (its gate closed at 0.05 s, its release short).
TEST_F(Scenario, TheArpeggioPlaysItsChordsUpAndDownOnTheClockAndWritesThem)
{
    ASSERT_EQ(
        runHere("run -q " + (kExamples / "patches" / "arpeggio.json").string() + " --seconds 4.5")
            .status,
        0);
    std::vector<Step> steps;
    for (const auto& m : qvhost::readMidiFile(path("arpeggio.mid")))
        if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0)
            steps.push_back({m.time, m.bytes[1]});
    expectUpAndDownOnTheClock(steps);
    const auto played = mono("arpeggio.wav");
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto [at, note] = steps[i];
        SCOPED_TRACE("note " + std::to_string(note) + " at " + std::to_string(at) + " s");
        const double own = level(played, at + 0.005, at + 0.045, qvtest::noteHz(note));
        EXPECT_GT(own, 0.03);
        if (i > 0 && steps[i - 1].note != note)
        {
            EXPECT_LT(level(played, at + 0.005, at + 0.045, qvtest::noteHz(steps[i - 1].note)),
                      0.1 * own);
        }
    }
}

// ===========================================================================
// How notes find voices: the sustain pedal

// Under the sustain pedal a key let go sounds on; struck again, it strikes
// its own voice again (a note-off, then the new note-on): a new attack from
// the sustain to the peak, 12 dB up; let go again, it sounds on until the
// pedal goes up. One sine voice of four, an envelope with a 5 ms attack, a
// quarter sustain and a 300 ms release (75 ms from the sustain).
TEST_F(Scenario, AKeyStruckAgainUnderThePedalAttacksAgain)
{
    writePatch("pedal.json", R"({ "rate": 48000, "seconds": 1.5,
      "nodes": {
        "keys":  { "midi": [[0.05, "B0,40,7F"], [0.1, "90,3C,64"], [0.3, "80,3C,00"],
                            [0.8, "90,3C,64"], [1.0, "80,3C,00"], [1.2, "B0,40,00"]] },
        "notes": { "module": "QVMIDITOCV" },
        "osc":   { "host": "oscillator", "set": { "Waveform": "Sine" } },
        "env":   { "module": "QVENVADSR", "set": { "Attack": "5ms", "Decay": "100ms",
                                                    "Sustain": "-12dB", "Release": "300ms" } },
        "amp":   { "host": "vca" },
        "mix":   { "host": "mixer" } },
      "voices": { "count": 4, "nodes": ["notes", "osc", "env", "amp"], "from": "keys" },
      "connect": [ ["keys.Output", "notes.MidiIn"], ["notes.PitchOut", "osc.Pitch"],
                   ["notes.GateOut", "env.Gate"], ["osc.Output", "amp.Input"],
                   ["env.Output", "amp.Gain"], ["amp.Output", "mix.Input1"] ],
      "outputs": [ { "file": "pedal.wav", "channels": ["mix.Output"] } ] })");
    ASSERT_EQ(runHere("run -q pedal.json").status, 0);
    const auto x = mono("pedal.wav");
    const double c4 = qvtest::noteHz(60);
    const double attack = level(x, 0.1, 0.12, c4), sustain = level(x, 0.2, 0.3, c4);
    EXPECT_GT(level(x, 0.5, 0.75, c4), 0.9 * sustain) << "let go under the pedal";
    const double again = level(x, 0.8, 0.82, c4);
    EXPECT_GT(again, 2 * level(x, 0.75, 0.79, c4)) << "struck again";
    EXPECT_GT(again, 0.7 * attack) << "struck again";
    EXPECT_GT(level(x, 1.1, 1.19, c4), 0.9 * sustain) << "let go again under the pedal";
    EXPECT_LT(rms(x, 1.35, 1.5), 1e-4) << "the pedal up";
}

// ===========================================================================
// The live synth's knobs, offline

// CC 74 turns the cutoff: 1 V to 8 V added to the filter envelope on the
// filter's 1 V/octave pitch. With the envelope at its sustain (1 V), the knob
// at 0 puts the cutoff at 2 V, 55 Hz, below a held C3, where a 24 dB/octave
// low-pass leaves nothing above 500 Hz; at 127 at 9 V, 7 kHz, where the
// saw's harmonics from the fourth up pass (13.5 % of a saw's power, before
// the cabinet shapes it). Turned up during the note, the knob brings them;
// turned down, it takes most of them away again (the room rings on a little).
TEST_F(KnobScenario, TheCutoffKnobMovesTheSpectrumOfAHeldNote)
{
    const auto x = play({cc(0.05, 74, 0), key(0.1, true, 48), cc(0.8, 74, 127), cc(1.4, 74, 0),
                         key(2.5, false, 48)},
                        2.5);
    const double closed = shareBetween(x, 0.55, 0.75, 500, 24000),
                 open = shareBetween(x, 1.15, 1.35, 500, 24000),
                 closedAgain = shareBetween(x, 2.2, 2.4, 500, 24000);
    EXPECT_LT(closed, 0.01);
    EXPECT_GT(open, 0.05) << "turned up, from " << closed;
    EXPECT_LT(closedAgain, open / 4) << "turned down, from " << open;
}

// CC 71 turns the resonance from 0 V to 8 V. With the cutoff at 4 V, 220 Hz
// (the patch's 3 V and the envelope's sustain), a peak grows there and takes
// much of a low C's (C2) sound.
TEST_F(KnobScenario, TheResonanceKnobRaisesAPeakAtTheCutoff)
{
    const auto x =
        play({cc(0.05, 71, 0), key(0.1, true, 36), cc(1.0, 71, 127), key(2.0, false, 36)}, 2.0);
    const double flat = shareBetween(x, 0.6, 0.95, 176, 264),
                 peaked = shareBetween(x, 1.4, 1.8, 176, 264);
    EXPECT_GT(peaked, 4 * flat) << flat << ", then " << peaked;
}

// ===========================================================================
// The module manual's "Try it" lines

// The minimum of a sine and 0.02: the sine clipped from above at 0.02
// (0.2 V), sample for sample.
TEST_F(Scenario, TheMinimumsTryLineClipsTheSineUnderItsCeiling)
{
    runAsDocumented(
        kManual / "QVMINVAL.md",
        "qvhost render QVMINVAL --in A=sine:440 --in B=const:0.02 --seconds 2 -o clipped.wav",
        {{"--seconds 2", "--seconds 0.1"}}, " -q");
    const auto clipped = mono("clipped.wav");
    ASSERT_EQ(clipped.size(), 4800u);
    for (size_t n = 0; n < clipped.size(); ++n)
        ASSERT_NEAR(clipped[n],
                    std::min(std::sin(2 * std::numbers::pi * 440 * double(n) / kRate), 0.02), 1e-6)
            << n;
}

// Each cabinet's page gives "passband gain +15.8 dB (its peak, at 2540 Hz)"
// and a command that plays a 110 Hz saw through it at its rate. Against the
// saw alone, the harmonic it lifts most is lifted by that gain, near that
// frequency (the harmonics lie 110 Hz apart).
TEST_F(Scenario, EachCabinetsTryLineLiftsItsPeakByThePassbandGainItsPageGives)
{
    static const std::regex cabinet(R"re(qvhost render "(SE QVC[^"]+)" .*--rate ([0-9]+) )re");
    std::map<int, qvhost::Curve> saws; // the saw alone, at each rate
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(kManual))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("SE_QVC", 0) != 0 || entry.path().extension() != ".md")
            continue;
        SCOPED_TRACE(name);
        ++pages;
        const std::string command = tryLine(entry.path());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(command, m, cabinet)) << command;
        const int rate = std::stoi(m[2]);
        runAsDocumented(entry.path(), command, {{"--seconds 2", "--seconds 0.3"}}, " -q");
        if (!saws.count(rate))
        {
            ASSERT_EQ(runHere("render QVMINVAL -q --in A=saw:110:0.3 --in B=const:1 --rate " +
                              std::to_string(rate) + " --seconds 0.3 -o saw.wav")
                          .status,
                      0);
            saws[rate] = spectrum(mono("saw.wav"), 0.05, 0.3, rate);
        }
        const auto out = spectrum(mono("cab.wav"), 0.05, 0.3, rate);
        double top = -1e300, at = 0;
        for (double hz = 110; hz < rate / 2.0 - 110; hz += 110)
            if (const double gain = dbNear(out, hz) - dbNear(saws[rate], hz); gain > top)
                top = gain, at = hz;
        const auto [gain, peak] = statedPeak(m[1]);
        EXPECT_NEAR(top, gain, 0.3);
        EXPECT_NEAR(at, peak, 110);
    }
    EXPECT_EQ(pages, 24);
}

// The state-variable filter's try line plays a 110 Hz saw through it for
// three seconds, its cutoff swept from 100 Hz to 5 kHz at a 6 V resonance: at
// each moment the saw's harmonic at the cutoff passes (the resonance lifts
// it a little) and the one two octaves above is cut by about 24 dB (12 dB
// an octave, the default slope).
TEST_F(Scenario, TheStateVariableFiltersTryLineSweepsItsCutoff)
{
    const fs::path page = kManual / "QVFILTERSTATEVAR.md";
    const std::string command = tryLine(page);
    ASSERT_NE(command.find("--in Input=saw:110:0.5 "), npos) << command;
    ASSERT_NE(command.find("--seconds 3 -o sweep.wav"), npos) << command;
    runAsDocumented(page, command, {}, " -q");
    ASSERT_EQ(runHere("render QVMINVAL -q --in A=saw:110:0.5 --in B=const:1 --seconds 3 -o saw.wav")
                  .status,
              0);
    const auto out = mono("sweep.wav"), saw = mono("saw.wav");
    for (double t : {0.6, 1.1, 1.6, 2.1, 2.6})
    {
        const double cutoff = 100 * std::pow(50.0, t / 3);
        SCOPED_TRACE(std::to_string(t) + " s, cutoff " + std::to_string(cutoff) + " Hz");
        const auto gain = [&](double hz) {
            return decibels(level(out, t - 0.05, t + 0.05, hz) /
                            level(saw, t - 0.05, t + 0.05, hz));
        };
        const double atCutoff = 110 * std::max(1.0, std::round(cutoff / 110));
        EXPECT_GT(gain(atCutoff), -3);
        EXPECT_LT(gain(atCutoff), 9);
        EXPECT_LT(gain(110 * std::round(4 * cutoff / 110)), -15);
    }
}

} // namespace scenarios
