// The 24 cabinet modules: six cabinets, each at 44.1, 48, 88.2 and 96 kHz.
// Which version runs is chosen by the identifier; none asks the host's rate.
#include "cabinet.h"
#include "cabinet_tables.h"

namespace speaker_models
{
namespace
{

// Every cabinet is described with the pins the one class declares.
#define QV_CABINET_PINS(Model)                                                                     \
    static_assert(pins::SE_QV##Model##44 ::kLayout == pin::kLayout &&                              \
                  pins::SE_QV##Model##48 ::kLayout == pin::kLayout &&                              \
                  pins::SE_QV##Model##88 ::kLayout == pin::kLayout &&                              \
                  pins::SE_QV##Model##96 ::kLayout == pin::kLayout)
QV_CABINET_PINS(CFB);
QV_CABINET_PINS(CFV);
QV_CABINET_PINS(CM1);
QV_CABINET_PINS(CMC);
QV_CABINET_PINS(CMJ);
QV_CABINET_PINS(CMV);
#undef QV_CABINET_PINS

// Delays 0..130 and 0..142 over a 256-sample ring at 44.1 and 48 kHz,
// 1..262 and 1..286 over 512 samples at 88.2 and 96 kHz.
#define QV_CABINET(Model)                                                                          \
    class QV##Model##44 : public Cabinet<kQV##Model##44, 0, 256>                                   \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    class QV##Model##48 : public Cabinet<kQV##Model##48, 0, 256>                                   \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    class QV##Model##88 : public Cabinet<kQV##Model##88, 1, 512>                                   \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    class QV##Model##96 : public Cabinet<kQV##Model##96, 1, 512>                                   \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    MP_REGISTER_DSP(QV##Model##44, u"SE QV" #Model "44");                                          \
    MP_REGISTER_DSP(QV##Model##48, u"SE QV" #Model "48");                                          \
    MP_REGISTER_DSP(QV##Model##88, u"SE QV" #Model "88");                                          \
    MP_REGISTER_DSP(QV##Model##96, u"SE QV" #Model "96")

QV_CABINET(CFB);
QV_CABINET(CFV);
QV_CABINET(CM1);
QV_CABINET(CMC);
QV_CABINET(CMJ);
QV_CABINET(CMV);

} // namespace
} // namespace speaker_models
