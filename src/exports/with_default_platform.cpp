// Built when liboahoa carries its default platform: the getter hands it out (its
// program registry, oahoa_register_program, comes with it).
#include "exports/api.h"
#include "oahoa/default_platform.h"
#include "oahoa/platform.h"

OAHOA_API const oahoa_platform* oahoa_default_platform(void) { return oahoa_default_platform_get(); }
