/*
 * Defines the three texts that module_texts.h declares; describeModule in library.cpp copies them
 * into the host's module record as info.name, info.id and info.about.
 */
#include "module_texts.h"

namespace delay_network
{

// The host keys stored patches on these two; they never change.
const char kShortName[] = "DO_1Za_DOR4_Ozoze";
// Sized by its literal, so the array includes the terminating zero; extern linkage lets
// library.cpp take its address.
const char kIdentifier[] = "Divava_Zerozuda_Zadad_Evadeda_4Zevoz_OV2006";

// Adjacent literals join into one string with explicit newlines. The three accuracy modes listed
// correspond to m_accuracy 0 to 2 in selectRoutine, where mode 2 falls back to block-fraction
// reading unless a delay pin streams.
const char kAboutText[] =
    "Feedback Delay Network : Multiple Models\n"
    "Ver:5.00\n"
    "\n"
    "If only Dly_Out1 is connected, all outputs are combined into one signal\n"
    "This is the standard usage and uses less CPU\n"
    "However, multi-outs can be used for Stereo+ applications or further spatial processing\n"
    "\n"
    "Features:\n"
    "Delay time in (s), (ms) or Samples: Minimum delay time allowed 1 sample\n"
    "Accuracy Mode:- specifies the accuracy of the Delay times:-\n"
    "   Sample: Ideal For most applications - reverb/shaping/modelling etc (Lowest CPU use)\n"
    "   Fractional(econ): Interpolated delay times. Block rate Modulation (Bit more CPU than "
    "Sample)\n"
    "   Fractional(Full): As above but supports Realtime Delay Modulation (Higher CPU use)\n"
    "FDN Model:-\n"
    "   Normal = linear : standard usage\n"
    "   Others: Function as indicated followed by a 100% Limiter\n"
    "   Hpf1 or Hpf2 indicates the Damping unit on the specified channel(1 or 2) is HPF instead "
    "of the normal LPF\n"
    "ON/OFF activity switch\n"
    "Variable Max Delay Time (*)Samples(sm) size presumes 44.1Khz sample rate\n"
    "Supports Sample Rates to 384Khz\n"
    "Adaptive Processing\n"
    "Gate(Poly Reset): Link if used in a Polyphonic chain";

} // namespace delay_network
