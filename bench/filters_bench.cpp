// The filters beside their LADSPA peers on the same work: noise in, one
// filter, static controls or a control that moves.
#include "ToneShapers_pins.h"
#include "ladspa_peer.h"
#include "module_runner.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{

using namespace qvbench;

constexpr unsigned long kRate = 48000;
namespace svf = pins::QVFILTERSTATEVAR;
namespace bq = pins::QVFILTERBIQUAD;

// Sample rate given to every LADSPA peer built in this file, so each peer runs at 48 kHz.
void registerStateVariable(const std::string& tone)
{
    const AudioInput noise{svf::Input, -0.5f, 0.5f};
    // On the scale used here 0.5 is 440 Hz and each 0.1 is one octave, so 1 kHz is 0.5 +
    // log2(2.27)/10 ≈ 0.5 + 0.118 ≈ 0.618. By the same scale the streaming pitch below sweeps 0.3
    // to 0.8, about 110 Hz to 3.5 kHz.
    const float pitch1k = 0.5f + std::log2(1000.0f / 440.0f) / 10; // 1 kHz
    registerModule("QVFILTERSTATEVAR lowpass 12dB static",
                   {tone,
                    u"QVFILTERSTATEVAR",
                    {noise, {svf::Pitch, pitch1k, pitch1k}, {svf::Resonance, 0.3f, 0.3f}},
                    {svf::Output},
                    {{svf::Slope, 0}, {svf::FilterType, 0}}});
    // Identical to the first setup except for the trailing true, which the name ties to the host's
    // flush-to-zero mode. The gap between the two figures is that mode's effect on this filter.
    registerModule("QVFILTERSTATEVAR lowpass 12dB static, host in flush-to-zero mode",
                   {tone,
                    u"QVFILTERSTATEVAR",
                    {noise, {svf::Pitch, pitch1k, pitch1k}, {svf::Resonance, 0.3f, 0.3f}},
                    {svf::Output},
                    {{svf::Slope, 0}, {svf::FilterType, 0}},
                    true});
    registerModule("QVFILTERSTATEVAR lowpass 24dB static",
                   {tone,
                    u"QVFILTERSTATEVAR",
                    {noise, {svf::Pitch, pitch1k, pitch1k}, {svf::Resonance, 0.3f, 0.3f}},
                    {svf::Output},
                    {{svf::Slope, 1}, {svf::FilterType, 0}}});
    // Against the static 12 dB setup only Pitch differs, so the gap between them is what a moving
    // pitch costs.
    registerModule("QVFILTERSTATEVAR lowpass 12dB streaming pitch",
                   {tone,
                    u"QVFILTERSTATEVAR",
                    {noise, {svf::Pitch, 0.3f, 0.8f}, {svf::Resonance, 0.3f, 0.3f}},
                    {svf::Output},
                    {{svf::Slope, 0}, {svf::FilterType, 0}}});
    registerModule("QVFILTERSTATEVAR lowpass 12dB streaming resonance",
                   {tone,
                    u"QVFILTERSTATEVAR",
                    {noise, {svf::Pitch, pitch1k, pitch1k}, {svf::Resonance, 0.1f, 0.8f}},
                    {svf::Output},
                    {{svf::Slope, 0}, {svf::FilterType, 0}}});
}

// The swh state-variable filter set like the modules: lowpass at 1 kHz with resonance 0.3. One
// case holds it still and the other moves its frequency once per block.
void registerStateVariablePeers()
{
    auto svf = []
    {
        auto p = std::make_unique<LadspaPeer>("svf_1214.so", 1214, kRate);
        // Controls are named by the plugin's full port labels. By that label's own list, 1 selects
        // lowpass.
        p->control("Filter type (0=none, 1=LP, 2=HP, 3=BP, 4=BR, 5=AP)") = 1;
        p->control("Filter freq") = 1000;
        p->control("Filter Q") = 0.25f;
        p->control("Filter resonance") = 0.3f;
        return p;
    };
    registerPeer("peer svf (swh 1214) lowpass static", svf);
    // The hook gets the block index b and sets 300 + (b % 64) * 50 Hz, so the frequency steps from
    // 300 to 3450 Hz and wraps every 64 blocks. For example, block 10 gives 800 Hz and block 64
    // gives 300 again.
    registerPeer("peer svf (swh 1214) lowpass frequency per block", svf,
                 [](LadspaPeer& p, int64_t b)
                 { p.control("Filter freq") = 300.0f + static_cast<float>(b % 64) * 50.0f; });
}

// The streaming controls move over their ranges with every sample.
void registerBiquad(const std::string& tone)
{
    using bq::Frequency, bq::Gain, bq::Q;
    // Builds a biquad setup from a FilterType and a Slope setting plus the list of pins that
    // stream. Every pin not in that list is held at its still value.
    auto biquad = [&tone](int type, int slope, std::initializer_list<int32_t> streaming = {})
    {
        auto control = [streaming](int32_t pin, float still, float low, float high)
        {
            const bool streams =
                std::find(streaming.begin(), streaming.end(), pin) != streaming.end();
            return streams ? AudioInput{pin, low, high} : AudioInput{pin, still, still};
        };
        // Frequency is held at 100 or streams 30 to 300, Q is held at 0.0707 or streams 0.05 to
        // 0.2, and Gain is held at 0.6 or streams -1.2 to 1.2.
        return ModuleSetup{tone,
                           u"QVFILTERBIQUAD",
                           {{bq::Input, -0.5f, 0.5f},
                            control(Frequency, 100.0f, 30.0f, 300.0f),
                            control(Q, 0.0707f, 0.05f, 0.2f),
                            control(Gain, 0.6f, -1.2f, 1.2f)},
                           {bq::Output},
                           {{bq::FilterType, type}, {bq::Slope, slope}}};
    };
    // By these names, Slope 0, 1 and 3 give one, two and four sections, and FilterType 0 to 6 runs
    // lowpass, highpass, bandpass, notch, peaking, low shelf and high shelf.
    registerModule("QVFILTERBIQUAD lowpass 1 section static", biquad(0, 0));
    registerModule("QVFILTERBIQUAD lowpass 2 sections static", biquad(0, 1));
    registerModule("QVFILTERBIQUAD lowpass 4 sections static", biquad(0, 3));
    registerModule("QVFILTERBIQUAD lowpass 1 section streaming frequency",
                   biquad(0, 0, {Frequency}));
    registerModule("QVFILTERBIQUAD lowpass 1 section streaming Q", biquad(0, 0, {Q}));
    registerModule("QVFILTERBIQUAD lowpass 4 sections streaming frequency",
                   biquad(0, 3, {Frequency}));
    registerModule("QVFILTERBIQUAD highpass 1 section streaming frequency",
                   biquad(1, 0, {Frequency}));
    registerModule("QVFILTERBIQUAD bandpass 1 section streaming frequency",
                   biquad(2, 0, {Frequency}));
    registerModule("QVFILTERBIQUAD notch 1 section streaming frequency", biquad(3, 0, {Frequency}));
    registerModule("QVFILTERBIQUAD peaking 1 section static", biquad(4, 0));
    registerModule("QVFILTERBIQUAD peaking 1 section streaming frequency",
                   biquad(4, 0, {Frequency}));
    registerModule("QVFILTERBIQUAD peaking 1 section streaming gain", biquad(4, 0, {Gain}));
    registerModule("QVFILTERBIQUAD peaking 1 section streaming frequency, Q and gain",
                   biquad(4, 0, {Frequency, Q, Gain}));
    registerModule("QVFILTERBIQUAD low shelf 1 section streaming frequency",
                   biquad(5, 0, {Frequency}));
    registerModule("QVFILTERBIQUAD low shelf 1 section streaming gain", biquad(5, 0, {Gain}));
    registerModule("QVFILTERBIQUAD low shelf 1 section streaming frequency and gain",
                   biquad(5, 0, {Frequency, Gain}));
    registerModule("QVFILTERBIQUAD high shelf 1 section streaming gain", biquad(6, 0, {Gain}));
    registerModule("QVFILTERBIQUAD high shelf 1 section streaming frequency and gain",
                   biquad(6, 0, {Frequency, Gain}));
}

void registerLowpassPeers()
{
    // Returns a maker rather than a peer, so each registration gets its own factory with the stage
    // count captured. The count is passed as a float because LADSPA controls are floats.
    auto lowpass = [](int stages)
    {
        return [stages]
        {
            auto p = std::make_unique<LadspaPeer>("lowpass_iir_1891.so", 1891, kRate);
            p->control("Cutoff Frequency") = 1000;
            p->control("Stages(2 poles per stage)") = static_cast<float>(stages);
            return p;
        };
    };
    registerPeer("peer lowpass_iir (swh 1891) 1 stage static", lowpass(1));
    registerPeer("peer lowpass_iir (swh 1891) 2 stages static", lowpass(2));
    registerPeer("peer lowpass_iir (swh 1891) 4 stages static", lowpass(4));
    auto cutoffPerBlock = [](LadspaPeer& p, int64_t b)
    { p.control("Cutoff Frequency") = 300.0f + static_cast<float>(b % 64) * 50.0f; };
    registerPeer("peer lowpass_iir (swh 1891) 1 stage frequency per block", lowpass(1),
                 cutoffPerBlock);
    registerPeer("peer lowpass_iir (swh 1891) 4 stages frequency per block", lowpass(4),
                 cutoffPerBlock);
}

// The swh single-band parametric at 6 dB, 1 kHz and one octave, held still or with frequency or
// gain moved per block. The peaking and shelf biquads are judged against these.
void registerParametricPeers()
{
    auto para = []
    {
        auto p = std::make_unique<LadspaPeer>("single_para_1203.so", 1203, kRate);
        p->control("Gain (dB)") = 6;
        p->control("Frequency (Hz)") = 1000;
        p->control("Bandwidth (octaves)") = 1;
        return p;
    };
    registerPeer("peer singlePara (swh 1203) static", para);
    registerPeer("peer singlePara (swh 1203) frequency per block", para,
                 [](LadspaPeer& p, int64_t b)
                 { p.control("Frequency (Hz)") = 300.0f + static_cast<float>(b % 64) * 50.0f; });
    // Gain steps 0.375 dB per block from -12 dB: block 0 gives -12, block 32 gives 0, block 63
    // gives 11.625, and then it wraps.
    registerPeer("peer singlePara (swh 1203) gain per block", para,
                 [](LadspaPeer& p, int64_t b)
                 { p.control("Gain (dB)") = -12.0f + static_cast<float>(b % 64) * 0.375f; });
}

// The lambda runs once while this file's statics are initialized, so every benchmark here is
// registered before the runner starts. The int it returns only gives it something to initialize.
const int registered = []
{
    // Library path shared by every module setup here; each peer loads its own shared object by
    // name.
    const std::string tone = plugin("ToneShapers");
    registerStateVariable(tone);
    registerStateVariablePeers();
    registerBiquad(tone);
    registerLowpassPeers();
    registerParametricPeers();
    return 0;
}();

} // namespace
