// Creators of the pack's module classes, for the registration rows.
#pragma once

#include <mp/factory.h>

namespace note_tools
{

mp::IMpUnknown* createQVMIDITOCV(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIVALTOVOLT(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDITOPULSE(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIKEYMLTTRG6(mp::IMpUnknown* host);
mp::IMpUnknown* createQVMIDIARPEGGIATOR(mp::IMpUnknown* host);

} // namespace note_tools
