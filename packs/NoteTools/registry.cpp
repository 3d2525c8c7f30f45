// The pack's registration list: each module class under the identifier
// hosts create it by, in the pack's fixed order. The classes are defined in
// the pack's module files.
#include <mp/factory.h>

namespace note_tools
{

class MessageTrigger;
class ChordNotes;
class RangeFilter;
class KeyChords;
class PanelKey;
class PanelKeyGui;
class Munger;
class NoteRetrigger;
class ArmedNoteTrigger;
class StringRouter;
class Switch1To2;
class Switch1To3;
class Switch2To1;
class Switch3To1;
class MidiToCv;
class ValueToVolts;
class MessagePulse;
class MultiTrigger;
class ProgramChangePulse;
class ProgramChangePulseGui;
class Arpeggiator;

const mp::Registry registry{
    mp::dsp<MessageTrigger>(u"QVMIDIEVNTMSGTRG"),
    mp::dsp<ChordNotes>(u"QVMIDICHORDNOTES"),
    mp::dsp<RangeFilter>(u"QVMIDIFILTERPLUS"),
    mp::dsp<KeyChords>(u"QVMIDIKEYCHORDS"),
    mp::dspAndGui<PanelKey, PanelKeyGui>(u"QVMIDIKEYS"),
    mp::dsp<Munger>(u"QVMIDIMUNGER"),
    mp::dsp<NoteRetrigger>(u"QVMIDINOTERETRIG01"),
    mp::dsp<ArmedNoteTrigger>(u"QVMIDINOTERETRIG02"),
    mp::dsp<StringRouter>(u"QVMIDIROUTER16GTR"),
    mp::dsp<Switch1To2>(u"QVMIDISW12"),
    mp::dsp<Switch1To3>(u"QVMIDISW13"),
    mp::dsp<Switch2To1>(u"QVMIDISW21"),
    mp::dsp<Switch3To1>(u"QVMIDISW31"),
    mp::dsp<MidiToCv>(u"QVMIDITOCV"),
    mp::dsp<ValueToVolts>(u"QVMIDIVALTOVOLT"),
    mp::dsp<MessagePulse>(u"QVMIDITOPULSE"),
    mp::dsp<MultiTrigger>(u"QVMIDIKEYMLTTRG6"),
    mp::dspAndGui<ProgramChangePulse, ProgramChangePulseGui>(u"QVPRGCHGTOPULSE"),
    mp::dsp<Arpeggiator>(u"QVMIDIARPEGGIATOR"),
};

} // namespace note_tools
