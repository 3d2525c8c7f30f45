// The 24 cabinet modules: six cabinets, each at 44.1, 48, 88.2 and 96 kHz.
// Which version runs is chosen by the identifier; none asks the host's rate.
#include "cabinet.h"
#include "cabinet_tables.h"

#include <mp/module_class.h>

namespace speaker_models
{

// Every cabinet is described with the pins the one class declares.
#define QV_CABINET_PINS(Model)                                                                     \
    static_assert(pins::SE_QV##Model##44 ::kLayout == pin::kLayout &&                              \
                  pins::SE_QV##Model##48 ::kLayout == pin::kLayout &&                              \
                  pins::SE_QV##Model##88 ::kLayout == pin::kLayout &&                              \
                  pins::SE_QV##Model##96 ::kLayout == pin::kLayout)
// Checked at compile time for all four rates of one model: if the generated pin layout for any
// rate differs from pin::kLayout, the build stops here, so every rate's version can share the
// single Cabinet template and its pin declarations.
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
    class Cabinet##Model##44 : public Cabinet<kQV##Model##44, 0, 256>                              \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    class Cabinet##Model##48 : public Cabinet<kQV##Model##48, 0, 256>                              \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    class Cabinet##Model##88 : public Cabinet<kQV##Model##88, 1, 512>                              \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    };                                                                                             \
    class Cabinet##Model##96 : public Cabinet<kQV##Model##96, 1, 512>                              \
    {                                                                                              \
        using Cabinet::Cabinet;                                                                    \
    }

// Each line yields four classes that add nothing but Cabinet's inherited constructors. They differ
// only in the rate's table and in the template's second and third arguments: 0 and 256 at 44.1 and
// 48 kHz, and 1 and 512 at 88.2 and 96 kHz, matching the delay ranges and rings above.
QV_CABINET(CFB);
QV_CABINET(CFV);
QV_CABINET(CM1);
QV_CABINET(CMC);
QV_CABINET(CMJ);
QV_CABINET(CMV);

} // namespace speaker_models

// Expanded outside the namespace, so every class is named with speaker_models:: in front; each use
// gives the four module-class declarations of one model.
#define QV_CABINET_CLASSES(Model)                                                                  \
    MP_MODULE_CLASS(speaker_models::Cabinet##Model##44);                                           \
    MP_MODULE_CLASS(speaker_models::Cabinet##Model##48);                                           \
    MP_MODULE_CLASS(speaker_models::Cabinet##Model##88);                                           \
    MP_MODULE_CLASS(speaker_models::Cabinet##Model##96)

// Six models times four rates gives the 24 classes the registry list names. A model added here
// needs its QV_CABINET_PINS, QV_CABINET and QV_CABINET_CLASSES lines as well.
QV_CABINET_CLASSES(CFB);
QV_CABINET_CLASSES(CFV);
QV_CABINET_CLASSES(CM1);
QV_CABINET_CLASSES(CMC);
QV_CABINET_CLASSES(CMJ);
QV_CABINET_CLASSES(CMV);
