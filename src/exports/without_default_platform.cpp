// Built when liboahoa has no default platform: nothing is used unless the host binds
// a platform, and there is no program registry to add to.
#include "exports/api.h"
#include "oahoa/platform.h"

OAHOA_API const oahoa_platform* oahoa_default_platform(void) { return nullptr; }

OAHOA_API int oahoa_register_program(const char*, int32_t (*)(void*, int, void**), void*) { return -1; }
