// Gives the header a source of its own, so its signal class gets its meta-object.
#include "core/auth/time_limit.h"
