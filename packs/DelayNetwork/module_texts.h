// The texts the host shows for the module and uses as its identifiers.
#pragma once

namespace delay_network
{

extern const char kShortName[];
extern const char kIdentifier[];
extern const char kAboutText[];

} // namespace delay_network
