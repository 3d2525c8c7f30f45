// Cabinets beside the LADSPA cabinets of Debian's caps package, on the same
// noise.
#include "ladspa_peer.h"

namespace
{

using namespace qvbench;

const int registered = []
{
    const std::string speakers = plugin("SpeakerModels");
    for (const char16_t* id : {u"SE QVCMV44", u"SE QVCMV96", u"SE QVCFB44", u"SE QVCFB96"})
        registerModule(qv::toUtf8(id), {speakers, id, {{0, -0.5f, 0.5f}}, {1}, {}});
    registerPeer(
        "peer CabinetIII (caps 2601)",
        []
        {
            auto p = std::make_unique<LadspaPeer>("caps.so", 2601, 48000);
            p->control("model") = 1;
            return p;
        },
        nullptr, "in", "out");
    registerPeer(
        "peer CabinetIV (caps 2606)",
        []
        {
            auto p = std::make_unique<LadspaPeer>("caps.so", 2606, 48000);
            p->control("model") = 12;
            return p;
        },
        nullptr, "in", "out");
    return 0;
}();

} // namespace
