// Cabinets beside the LADSPA cabinets of Debian's caps package, on the same
// noise, at the rates of our four versions (the work per sample depends only
// on the rate: every model at one rate has the same number of taps, give or
// take an omitted one).
#include "ladspa_peer.h"

#include <string>

namespace
{

using namespace qvbench;

void registerCapsPeer(const std::string& label, unsigned long id, float model, unsigned long rate)
{
    const std::string name =
        "peer " + label + " (caps " + std::to_string(id) + ") at " + std::to_string(rate) + " Hz";
    registerPeer(
        name.c_str(),
        [=]
        {
            auto p = std::make_unique<LadspaPeer>("caps.so", id, rate);
            p->control("model") = model;
            return p;
        },
        nullptr, "in", "out");
}

const int registered = []
{
    const std::string speakers = plugin("SpeakerModels");
    for (const char16_t* id :
         {u"SE QVCMV44", u"SE QVCMV48", u"SE QVCMV88", u"SE QVCMV96", u"SE QVCFB44", u"SE QVCFB96"})
        registerModule(qv::toUtf8(id), {speakers, id, {{0, -0.5f, 0.5f}}, {1}, {}});
    for (unsigned long rate : {44100ul, 48000ul, 88200ul, 96000ul})
        registerCapsPeer("CabinetIII", 2601, 1, rate);
    for (unsigned long rate : {44100ul, 96000ul})
        registerCapsPeer("CabinetIV", 2606, 12, rate);
    return 0;
}();

} // namespace
