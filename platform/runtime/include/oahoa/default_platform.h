/* The default platform of liboahoa: the embedded record manager, the program
   registry (COBOL run-time first when the process runs one, then our built-in
   service programs) and the local clock. Used whenever nothing else is bound. */
#ifndef OAHOA_DEFAULT_PLATFORM_H
#define OAHOA_DEFAULT_PLATFORM_H

#include "oahoa/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The filled platform; valid for the life of the process. Its case conversions
   change the ASCII letters a-z / A-Z only; every other byte stays as it is. */
const oahoa_platform *oahoa_default_platform_get(void);

#ifdef __cplusplus
}
#endif

#endif /* OAHOA_DEFAULT_PLATFORM_H */
