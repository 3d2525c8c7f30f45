// Creators of the pack's module classes, for the registration rows.
#pragma once

#include <mp/factory.h>

namespace note_tools
{

// Each creator takes the host pointer and returns the new module as an IMpUnknown. The names
// follow the identifiers used in the registration list.
mp::IMpUnknown* createQVMIDITOCV(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIVALTOVOLT(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDITOPULSE(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIKEYMLTTRG6(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIARPEGGIATOR(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIEVNTMSGTRG(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDICHORDNOTES(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIFILTERPLUS(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIKEYCHORDS(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIMUNGER(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDINOTERETRIG01(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDINOTERETRIG02(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIROUTER16GTR(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDISW12(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDISW13(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDISW21(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDISW31(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIKEYS(mp::IMpUnknown* host);
// The Gui creators are for the two identifiers that register a DSP class together with a GUI
// class.
mp::IMpUnknown* createQVMIDIKEYSGui(mp::IMpUnknown* host);
mp::IMpUnknown* createQVPRGCHGTOPULSE(mp::IMpUnknown* host);
mp::IMpUnknown* createQVPRGCHGTOPULSEGui(mp::IMpUnknown* host);

} // namespace note_tools
