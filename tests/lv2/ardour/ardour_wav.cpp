// The sound-file and bundle side of scripts/ardour-check.sh, where the shell
// and Ardour's Lua cannot reach: sox clips float samples above full scale,
// and Ardour's Lua sets plug-in controls by number, not by port symbol.
//
//   qv_ardour_wav place INPUT TARGET   INPUT's first channel into TARGET,
//                                      which keeps its format and length
//   qv_ardour_wav info FILE            frames channels rate
//   qv_ardour_wav compare GOT WANT [--got-channel N] [--want-channel N]
//                 [--gain G] [--frames N] [--tolerance R] [--search L]
//                 [--want-silence]
//   qv_ardour_wav plugins BUNDLE       URI and name of each plugin
//   qv_ardour_wav ports BUNDLE URI     index and symbol of each control input
//
// compare applies --gain to WANT, demands --frames frames of both (default:
// WANT's length) and passes when no sample differs by more than R (default
// 1e-6) times WANT's peak. On a failure it looks for the shift of GOT within
// L samples (default 64) that matches best, as a hint of a timing fault.
// --want-silence compares GOT with silence as long as WANT.
#include "wav_compare.h"

#include <lilv/lilv.h>
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct Sound
{
    SF_INFO info{};
    std::vector<float> samples; // interleaved
};

Sound readSound(const std::string& path)
{
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (!file)
        throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    sound.samples.resize(static_cast<size_t>(sound.info.frames * sound.info.channels));
    const sf_count_t got = sf_readf_float(file, sound.samples.data(), sound.info.frames);
    sf_close(file);
    if (got != sound.info.frames)
        throw std::runtime_error(path + ": cut short at frame " + std::to_string(got));
    return sound;
}

std::vector<float> channel(const Sound& sound, int which)
{
    if (which < 0 || which >= sound.info.channels)
        throw std::runtime_error("no channel " + std::to_string(which));
    std::vector<float> out(static_cast<size_t>(sound.info.frames));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            sound
                .samples[i * static_cast<size_t>(sound.info.channels) + static_cast<size_t>(which)];
    return out;
}

// Ardour reads the region's source by its path; the file is rewritten whole
// in its own format so that the region's length still fits it.
int place(const std::string& input, const std::string& target)
{
    const Sound in = readSound(input);
    const Sound old = readSound(target);
    if (in.info.samplerate != old.info.samplerate)
        throw std::runtime_error("rates differ: " + std::to_string(in.info.samplerate) + " and " +
                                 std::to_string(old.info.samplerate));
    if (in.info.frames > old.info.frames)
        throw std::runtime_error("the input is longer than the target");
    const std::vector<float> mono = channel(in, 0);
    SF_INFO info = old.info;
    std::vector<float> out(old.samples.size(), 0.0f);
    for (size_t i = 0; i < mono.size(); ++i)
        out[i * static_cast<size_t>(info.channels)] = mono[i];
    SNDFILE* file = sf_open(target.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error(target + ": " + sf_strerror(nullptr));
    const sf_count_t wrote = sf_writef_float(file, out.data(), old.info.frames);
    sf_close(file);
    if (wrote != old.info.frames)
        throw std::runtime_error(target + ": short write");
    return 0;
}

int info(const std::string& path)
{
    const Sound sound = readSound(path);
    std::printf("%lld %d %d\n", static_cast<long long>(sound.info.frames), sound.info.channels,
                sound.info.samplerate);
    return 0;
}

struct CompareArgs
{
    std::string got, want;
    int gotChannel = 0, wantChannel = 0;
    double gain = 1.0;
    long long frames = -1;
    double tolerance = 1e-6;
    int search = 64;
    bool wantSilence = false;
};

CompareArgs parseCompare(int argc, char** argv)
{
    if (argc < 4)
        throw std::runtime_error("compare GOT WANT [options]");
    CompareArgs args;
    args.got = argv[2];
    args.want = argv[3];
    for (int i = 4; i < argc; ++i)
    {
        const std::string key = argv[i];
        if (key == "--want-silence")
        {
            args.wantSilence = true;
            continue;
        }
        if (i + 1 == argc)
            throw std::runtime_error(key + " lacks its value");
        const char* value = argv[++i];
        if (key == "--got-channel")
            args.gotChannel = std::atoi(value);
        else if (key == "--want-channel")
            args.wantChannel = std::atoi(value);
        else if (key == "--gain")
            args.gain = std::atof(value);
        else if (key == "--frames")
            args.frames = std::atoll(value);
        else if (key == "--tolerance")
            args.tolerance = std::atof(value);
        else if (key == "--search")
            args.search = std::atoi(value);
        else
            throw std::runtime_error("unknown option " + key);
    }
    return args;
}

int compare(int argc, char** argv)
{
    const CompareArgs args = parseCompare(argc, argv);
    std::vector<float> got = channel(readSound(args.got), args.gotChannel);
    std::vector<float> want = channel(readSound(args.want), args.wantChannel);
    for (float& x : want)
        x = args.wantSilence ? 0.0f : static_cast<float>(x * args.gain);
    const size_t frames = args.frames >= 0 ? static_cast<size_t>(args.frames) : want.size();
    if (got.size() < frames || want.size() < frames)
        throw std::runtime_error("too short: " + std::to_string(got.size()) + " and " +
                                 std::to_string(want.size()) + " frames, " +
                                 std::to_string(frames) + " to compare");
    got.resize(frames);
    want.resize(frames);
    const qv::test::Comparison c = qv::test::compareSamples(got, want, args.tolerance);
    std::printf("max_abs_diff %.3g compared %zu peak %.4g limit %.3g %s\n", c.maxAbsDiff, frames,
                c.peak, c.limit, c.pass ? "PASS" : "FAIL");
    if (!c.pass)
    {
        const qv::test::Shift s = qv::test::bestShift(got, want, args.search);
        std::printf("first difference at frame %zu; best match with GOT %d samples %s "
                    "(max_abs_diff %.3g)\n",
                    c.firstFault, s.lead < 0 ? -s.lead : s.lead, s.lead < 0 ? "late" : "early",
                    s.maxAbsDiff);
    }
    return c.pass ? 0 : 1;
}

int listPlugins(const std::string& bundle, const char* only)
{
    LilvWorld* world = lilv_world_new();
    LilvNode* uri = lilv_new_file_uri(world, nullptr, (bundle + "/").c_str());
    lilv_world_load_bundle(world, uri);
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
    LILV_FOREACH(plugins, i, plugins)
    {
        const LilvPlugin* p = lilv_plugins_get(plugins, i);
        const char* id = lilv_node_as_uri(lilv_plugin_get_uri(p));
        if (!only)
        {
            LilvNode* name = lilv_plugin_get_name(p);
            std::printf("%s\t%s\n", id, name ? lilv_node_as_string(name) : "");
            lilv_node_free(name);
            continue;
        }
        if (std::strcmp(id, only) != 0)
            continue;
        LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
        LilvNode* control = lilv_new_uri(world, LILV_URI_CONTROL_PORT);
        for (uint32_t k = 0; k < lilv_plugin_get_num_ports(p); ++k)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, k);
            if (lilv_port_is_a(p, port, input) && lilv_port_is_a(p, port, control))
                std::printf("%u\t%s\n", k, lilv_node_as_string(lilv_port_get_symbol(p, port)));
        }
        lilv_node_free(input);
        lilv_node_free(control);
    }
    lilv_node_free(uri);
    lilv_world_free(world);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "place" && argc == 4)
            return place(argv[2], argv[3]);
        if (command == "info" && argc == 3)
            return info(argv[2]);
        if (command == "compare")
            return compare(argc, argv);
        if (command == "plugins" && argc == 3)
            return listPlugins(argv[2], nullptr);
        if (command == "ports" && argc == 4)
            return listPlugins(argv[2], argv[3]);
        std::fprintf(stderr, "usage: see the head of tests/lv2/ardour/ardour_wav.cpp\n");
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qv_ardour_wav: %s\n", e.what());
        return 2;
    }
}
