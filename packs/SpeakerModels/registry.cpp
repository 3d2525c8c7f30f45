// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace speaker_models
{

// Forward declarations only, since the list needs just the names. Each name must match a class
// that cabinets.cpp defines through QV_CABINET, with the model code followed by the rate digits.
class CabinetCFB44;
class CabinetCFB48;
class CabinetCFB88;
class CabinetCFB96;
class CabinetCFV44;
class CabinetCFV48;
class CabinetCFV88;
class CabinetCFV96;
class CabinetCM144;
class CabinetCM148;
class CabinetCM188;
class CabinetCM196;
class CabinetCMC44;
class CabinetCMC48;
class CabinetCMC88;
class CabinetCMC96;
class CabinetCMJ44;
class CabinetCMJ48;
class CabinetCMJ88;
class CabinetCMJ96;
class CabinetCMV44;
class CabinetCMV48;
class CabinetCMV88;
class CabinetCMV96;

// Each identifier is "SE QV" plus the class name's suffix, so CabinetCM144 becomes u"SE QVCM144",
// with model CM1 and rate 44 run together. Since no cabinet asks the host's rate, this pairing
// alone decides which rate's table runs.
const mp::Registry registry{
    mp::dsp<CabinetCFB44>(u"SE QVCFB44"), mp::dsp<CabinetCFB48>(u"SE QVCFB48"),
    mp::dsp<CabinetCFB88>(u"SE QVCFB88"), mp::dsp<CabinetCFB96>(u"SE QVCFB96"),
    mp::dsp<CabinetCFV44>(u"SE QVCFV44"), mp::dsp<CabinetCFV48>(u"SE QVCFV48"),
    mp::dsp<CabinetCFV88>(u"SE QVCFV88"), mp::dsp<CabinetCFV96>(u"SE QVCFV96"),
    mp::dsp<CabinetCM144>(u"SE QVCM144"), mp::dsp<CabinetCM148>(u"SE QVCM148"),
    mp::dsp<CabinetCM188>(u"SE QVCM188"), mp::dsp<CabinetCM196>(u"SE QVCM196"),
    mp::dsp<CabinetCMC44>(u"SE QVCMC44"), mp::dsp<CabinetCMC48>(u"SE QVCMC48"),
    mp::dsp<CabinetCMC88>(u"SE QVCMC88"), mp::dsp<CabinetCMC96>(u"SE QVCMC96"),
    mp::dsp<CabinetCMJ44>(u"SE QVCMJ44"), mp::dsp<CabinetCMJ48>(u"SE QVCMJ48"),
    mp::dsp<CabinetCMJ88>(u"SE QVCMJ88"), mp::dsp<CabinetCMJ96>(u"SE QVCMJ96"),
    mp::dsp<CabinetCMV44>(u"SE QVCMV44"), mp::dsp<CabinetCMV48>(u"SE QVCMV48"),
    mp::dsp<CabinetCMV88>(u"SE QVCMV88"), mp::dsp<CabinetCMV96>(u"SE QVCMV96"),
};

} // namespace speaker_models
