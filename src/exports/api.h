// The mark of an exported C function of liboahoa; the version map decides its node.
#pragma once

#define OAHOA_API extern "C" __attribute__((visibility("default")))
